/*
 * Translates between terminal messages and host messages. BuildHostRequest takes the request out
 * of a terminal message, and BuildHostMessageToItu wraps the reply, or the failure chosen by
 * HostFailureForCode, for the way back.
 */
#include "controller/HostRelay.h"

#include <cstdio>
#include <cstring>

#include "host/HostReport.h"

namespace {

constexpr std::int32_t MAX_STATUS = 9;

}  // namespace

bool BuildHostRequest(const EcrReceivedSendDataMessage& message, const char* ipAddress, std::uint16_t port,
                      HostMessage& request) {
    // Message positions 11 to 15 hold the time-out digits and the bytes around them.
    if (message.GetDataLength() < SEND_DATA_HOST_REQUEST_POSITION - SEND_DATA_HEADER_LENGTH) return false;
    const std::size_t requestLength = message.GetHostRequestLength();
    // Both length tests come before the first write, which keeps the request untouched on refusal.
    if (requestLength > sizeof request.data) return false;
    std::snprintf(request.ipAddress, sizeof request.ipAddress, "%s", ipAddress);
    request.port = port;
    std::memcpy(request.data, message.GetHostRequest(), requestLength);
    request.len = static_cast<std::int32_t>(requestLength);
    request.timeout = message.GetHostTimeoutSeconds() * 1000;
    return true;
}

HostFailure HostFailureForCode(std::int32_t code) {
    switch (code) {
        case HOST_OK:
            return {0, nullptr};
        case HOST_ERR_NO_CONNECTION:
            return {0, "Oppkobling feilet"};
        case HOST_ERR_NOT_RUNNING:
            return {2, "Sending feilet 1"};
        case HOST_ERR_SEND:
            return {2, "Sending feilet 2"};
        case HOST_ERR_TIMEOUT:
            return {1, "Mottak tidsavbrudd"};
        case HOST_ERR_SOCKET:
            return {0, "Nettverksbrudd"};
        case HOST_ERR_LENGTH:
            return {0, "Feil p\xE5 lengdefelt"};
        default:
            return {0, "Feil i response"};
    }
}

bool BuildHostMessageToItu(const LinkMessage& record, std::int32_t iType, std::int32_t status, LinkMessage& out) {
    const char* header;
    std::int32_t headerLength = HOST_MESSAGE_HEADER_SIZE;
    if (iType == ITYPE_HOST_REPLY) {
        header = "I1120000000";
    } else if (iType == ITYPE_HOST_FAILURE) {
        // The status must be a single digit: '0' + 10 would already give ':'.
        if (status < 0 || status > MAX_STATUS) return false;
        header = "I1520000000";
        ++headerLength;
    } else {
        return false;
    }
    // The header length is subtracted from the buffer size rather than added to the record length,
    // so a huge length cannot overflow the test.
    if (record.length < 0 || record.length > LINK_MESSAGE_DATA_SIZE - headerLength) return false;
    std::memcpy(out.data, header, HOST_MESSAGE_HEADER_SIZE);
    // Status 2 with the text "Sending feilet 2" becomes "I1520000000", then "2", then the text: 12
    // bytes go before the text, against 11 before a reply.
    if (iType == ITYPE_HOST_FAILURE) out.data[HOST_MESSAGE_HEADER_SIZE] = static_cast<unsigned char>('0' + status);
    std::memcpy(out.data + headerLength, record.data, static_cast<std::size_t>(record.length));
    out.length = headerLength + record.length;
    return true;
}
