// A send data message ('I') received from the terminal: the iCode, the last-block flag
// and the data from position 11, and for host requests (iCode 10) the reply time-out and
// the request from position 16. Read on the controller thread; every accessor stays inside
// the received length, so a short message gives empty parts instead of stray bytes.
//
// Usage: `EcrReceivedSendDataMessage m(linkMessage); switch (m.GetICode()) { case 0x3130: ... }`
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/EcrMessage.h"

constexpr int SEND_DATA_HEADER_LENGTH = 11;
constexpr int SEND_DATA_HOST_REQUEST_POSITION = 16;

class EcrReceivedSendDataMessage : public EcrMessage {
public:
    explicit EcrReceivedSendDataMessage(const LinkMessage& received);

    unsigned char GetCommandCode() const override;
    // True when the message opens with 'I' and holds the whole 11-byte header.
    bool IsValid() const override;

    // First character × 256 + second ("10" is 0x3130); 0 when the message is too short.
    std::uint16_t GetICode() const { return m_iCode; }
    // Position 3 holds '2'.
    bool IsLastBlock() const { return m_lastBlock; }
    // The bytes from position 11 to the end; length 0 when there are none.
    const unsigned char* GetData() const { return m_message.data + SEND_DATA_HEADER_LENGTH; }
    std::size_t GetDataLength() const;
    // Positions 12 to 14 read as a decimal number of seconds, 000 meaning no limit; 0 when
    // the message is too short to hold them. A sign in the field gives -99 to 99, so a
    // caller that needs a positive time-out checks the value.
    int GetHostTimeoutSeconds() const { return m_hostTimeoutSeconds; }
    // The request for the host: from position 16 to the end; length 0 when there is none.
    const unsigned char* GetHostRequest() const { return m_message.data + SEND_DATA_HOST_REQUEST_POSITION; }
    std::size_t GetHostRequestLength() const;

private:
    LinkMessage m_message{};
    int m_length = 0;  // the received length, or 0 when it was out of range
    std::uint16_t m_iCode = 0;
    bool m_lastBlock = false;
    int m_hostTimeoutSeconds = 0;
};
