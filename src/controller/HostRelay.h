// The byte work of the host relay: reading the iCode and the host request out of a send
// data message from the terminal, choosing the status digit and text of a host failure,
// and building the send data messages that carry a host reply or failure back to the
// terminal. Pure functions, called by the controller thread.
#pragma once

#include <cstdint>

#include "host/HostMessage.h"
#include "messages/EcrReceivedSendDataMessage.h"
#include "support/LinkMessage.h"

constexpr std::uint16_t ICODE_HOST_REQUEST = 0x3130;  // "10"
constexpr std::int32_t ITYPE_HOST_REPLY = 11;
constexpr std::int32_t ITYPE_HOST_FAILURE = 15;
// "I", the iType, '2' and seven '0'.
constexpr std::int32_t HOST_MESSAGE_HEADER_SIZE = 11;
// The longest host reply that fits one LinkMessage behind that header.
constexpr std::int32_t MAX_HOST_REPLY_TO_ITU = LINK_MESSAGE_DATA_SIZE - HOST_MESSAGE_HEADER_SIZE;

// Fills `request` from an 'I' message with the iCode 10: the reply time-out digits at
// positions 12 to 14 (seconds, made milliseconds) and the request from position 16 on.
// False, with `request` untouched, when the message is shorter than 16 bytes (it has no
// request part) or its request does not fit a HostMessage.
bool BuildHostRequest(const EcrReceivedSendDataMessage& message, const char* ipAddress, std::uint16_t port,
                      HostMessage& request);

struct HostFailure {
    std::int32_t status;  // the digit after "I15", 0 to 9
    const char* text;     // ISO 8859-1; nullptr: nothing goes to the terminal
};

// The failure a report of kind 3 with this code means to the terminal.
HostFailure HostFailureForCode(std::int32_t code);

// Builds "I11" + reply, or "I15" + status digit + text, into `out`. False when the iType
// is neither or the whole does not fit one LinkMessage.
bool BuildHostMessageToItu(const LinkMessage& record, std::int32_t iType, std::int32_t status, LinkMessage& out);
