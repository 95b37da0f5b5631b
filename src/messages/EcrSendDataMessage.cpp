/*
 * Copies a send data command into the message object and writes it out as header and data, so the
 * message no longer depends on the payload.
 */
#include "messages/EcrSendDataMessage.h"

#include <algorithm>
#include <cstring>

#include "messages/CommandCodes.h"
#include "messages/MessageWriter.h"

EcrSendDataMessage::EcrSendDataMessage(const GuiSendDataPayload& payload)
    : m_lastBlock(payload.lastBlock != 0),
      m_dataLength(std::clamp<int>(payload.dataLength, 0, GUICMD_SEND_DATA_MAX)) {
    std::memcpy(m_iCode, payload.iCode, sizeof m_iCode);
    // Uses the clamped length: 2000 copies 1025 bytes and -1 copies none. The rest of m_data stays
    // uninitialised, so read no more than m_dataLength bytes of it.
    std::memcpy(m_data, payload.data, static_cast<std::size_t>(m_dataLength));
}

void EcrSendDataMessage::GetByteArray(LinkMessage& out) const {
    MessageWriter writer(out);
    writer.AppendByte(CMD_SEND_DATA);
    writer.AppendBytes(m_iCode, sizeof m_iCode);
    writer.AppendByte(m_lastBlock ? '2' : '1');
    // Seven fill characters complete the 11-byte header: 1 + 2 + 1 + 7.
    writer.AppendText("0000000");
    writer.AppendBytes(m_data, static_cast<std::size_t>(m_dataLength));
}

unsigned char EcrSendDataMessage::GetCommandCode() const { return CMD_SEND_DATA; }
