#include "messages/EcrReceivedSendDataMessage.h"

#include "messages/CommandCodes.h"
#include "messages/DecimalText.h"

namespace {

constexpr int TIMEOUT_POSITION = 12;
constexpr int TIMEOUT_WIDTH = 3;

}  // namespace

EcrReceivedSendDataMessage::EcrReceivedSendDataMessage(const LinkMessage& received) : m_message(received) {
    const int length = ReceivedLength(received);
    m_length = length > 0 ? length : 0;
}

unsigned char EcrReceivedSendDataMessage::GetCommandCode() const { return CMD_SEND_DATA; }

bool EcrReceivedSendDataMessage::IsValid() const {
    return m_length >= SEND_DATA_HEADER_LENGTH && m_message.data[0] == CMD_SEND_DATA;
}

std::uint16_t EcrReceivedSendDataMessage::GetICode() const {
    if (m_length < 3) return 0;
    return static_cast<std::uint16_t>(m_message.data[1] << 8 | m_message.data[2]);
}

bool EcrReceivedSendDataMessage::IsLastBlock() const { return m_length > 3 && m_message.data[3] == '2'; }

std::size_t EcrReceivedSendDataMessage::GetDataLength() const {
    return m_length > SEND_DATA_HEADER_LENGTH ? static_cast<std::size_t>(m_length - SEND_DATA_HEADER_LENGTH) : 0;
}

int EcrReceivedSendDataMessage::GetHostTimeoutSeconds() const {
    if (m_length < TIMEOUT_POSITION + TIMEOUT_WIDTH) return 0;
    return DecimalText::Parse(reinterpret_cast<const char*>(m_message.data + TIMEOUT_POSITION), TIMEOUT_WIDTH);
}

std::size_t EcrReceivedSendDataMessage::GetHostRequestLength() const {
    return m_length > SEND_DATA_HOST_REQUEST_POSITION
               ? static_cast<std::size_t>(m_length - SEND_DATA_HOST_REQUEST_POSITION)
               : 0;
}
