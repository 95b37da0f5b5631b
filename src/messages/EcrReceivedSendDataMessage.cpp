/*
 * Reads the header fields of a received send data message from its own copy of the record. The
 * constructor rejects nothing: fields that cannot be read keep their defaults, and IsValid judges
 * length and command code afterwards, so ask it before relying on the getters.
 */
#include "messages/EcrReceivedSendDataMessage.h"

#include "messages/CommandCodes.h"
#include "messages/DecimalText.h"
#include "messages/MessageReader.h"

namespace {

constexpr int TIMEOUT_POSITION = 12;
constexpr int TIMEOUT_WIDTH = 3;

}  // namespace

EcrReceivedSendDataMessage::EcrReceivedSendDataMessage(const LinkMessage& received) : m_message(received) {
    MessageReader reader(m_message);
    m_length = reader.Length();
    unsigned char code = 0;
    unsigned char iCode[2];
    unsigned char block = 0;
    char timeout[TIMEOUT_WIDTH];
    reader.ReadByte(code);
    // The first character goes into the high byte, so "10" becomes 0x3130.
    if (reader.ReadBytes(iCode, sizeof iCode)) m_iCode = static_cast<std::uint16_t>(iCode[0] << 8 | iCode[1]);
    m_lastBlock = reader.ReadByte(block) && block == '2';
    // Skipping relative to the current position lands on 12; the timeout "030" there gives 30
    // seconds.
    reader.Skip(TIMEOUT_POSITION - reader.Position());
    if (reader.ReadBytes(timeout, sizeof timeout)) m_hostTimeoutSeconds = DecimalText::Parse(timeout, TIMEOUT_WIDTH);
}

unsigned char EcrReceivedSendDataMessage::GetCommandCode() const { return CMD_SEND_DATA; }

bool EcrReceivedSendDataMessage::IsValid() const {
    return m_length >= SEND_DATA_HEADER_LENGTH && m_message.data[0] == CMD_SEND_DATA;
}


// The comparison comes before the subtraction because a negative difference would turn into a huge
// size_t.
std::size_t EcrReceivedSendDataMessage::GetDataLength() const {
    return m_length > SEND_DATA_HEADER_LENGTH ? static_cast<std::size_t>(m_length - SEND_DATA_HEADER_LENGTH) : 0;
}


std::size_t EcrReceivedSendDataMessage::GetHostRequestLength() const {
    return m_length > SEND_DATA_HOST_REQUEST_POSITION
               ? static_cast<std::size_t>(m_length - SEND_DATA_HOST_REQUEST_POSITION)
               : 0;
}
