/*
 * Writes the administration request from values copied out of the payload at construction, so the
 * payload need not outlive the constructor.
 */
#include "messages/EcrAdministrationMessage.h"

#include <cstring>

#include "messages/CommandCodes.h"
#include "messages/MessageWriter.h"

EcrAdministrationMessage::EcrAdministrationMessage(const GuiAdministrationPayload& payload)
    : m_admCode(payload.AdmCode) {
    std::memcpy(m_operId, payload.OperID, sizeof m_operId);
}

void EcrAdministrationMessage::GetByteArray(LinkMessage& out) const {
    MessageWriter writer(out);
    writer.AppendByte(CMD_ADMINISTRATION);
    // The command code and these four zero fields fill positions 0 to 20, which puts the operator
    // id at 21.
    writer.AppendText("000000");
    writer.AppendText("0000");
    writer.AppendText("000000");
    writer.AppendText("0000");
    writer.AppendBytes(m_operId, sizeof m_operId);
    // The cash register packs the two code characters first-in-high-byte.
    writer.AppendByte(static_cast<unsigned char>(m_admCode >> 8));
    // The code 0x3132, for example, goes out as '1' and then '2'.
    writer.AppendByte(static_cast<unsigned char>(m_admCode & 0xFF));
    writer.AppendByte(FIELD_SEPARATOR);
}

unsigned char EcrAdministrationMessage::GetCommandCode() const { return CMD_ADMINISTRATION; }

bool EcrAdministrationMessage::IsValid() const { return true; }
