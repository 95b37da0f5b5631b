#include "messages/EcrStatusResponseMessage.h"

#include <cstring>

#include "messages/CommandCodes.h"

EcrStatusResponseMessage::EcrStatusResponseMessage(const LinkMessage& received) {
    if (ReceivedLength(received) != STATUS_RESPONSE_LENGTH || received.data[0] != CMD_STATUS_REQ_RESP) return;
    m_response.firstStatus = static_cast<char>(received.data[1]);
    m_response.secondStatus = static_cast<char>(received.data[2]);
    std::memcpy(m_response.terminalId, received.data + 3, sizeof m_response.terminalId - 1);
    std::memcpy(m_response.site, received.data + 11, sizeof m_response.site - 1);
    std::memcpy(m_response.softwareVersion, received.data + 17, sizeof m_response.softwareVersion - 1);
    m_valid = true;
}

unsigned char EcrStatusResponseMessage::GetCommandCode() const { return CMD_STATUS_REQ_RESP; }

bool EcrStatusResponseMessage::IsValid() const { return m_valid; }
