/*
 * Parses a status response in its constructor, reading the fields strictly in wire order through
 * one MessageReader into a zeroed record that is valid only when the whole message was used up.
 */
#include "messages/EcrStatusResponseMessage.h"

#include "messages/CommandCodes.h"
#include "messages/MessageReader.h"

EcrStatusResponseMessage::EcrStatusResponseMessage(const LinkMessage& received) {
    // The length is tested first, so data[0] is known to be a received byte.
    if (ReceivedLength(received) != STATUS_RESPONSE_LENGTH || received.data[0] != CMD_STATUS_REQ_RESP) return;
    MessageReader reader(received);
    reader.Skip(1);
    unsigned char status = 0;
    reader.ReadByte(status);
    m_response.firstStatus = static_cast<char>(status);
    reader.ReadByte(status);
    m_response.secondStatus = static_cast<char>(status);
    // Each text field fills its record field but the terminating NUL.
    reader.ReadBytes(m_response.terminalId, sizeof m_response.terminalId - 1);
    reader.ReadBytes(m_response.site, sizeof m_response.site - 1);
    reader.ReadBytes(m_response.softwareVersion, sizeof m_response.softwareVersion - 1);
    // The three texts must take exactly the 18 bytes left after the code and the two status bytes;
    // changing a record field's size would leave bytes unread and make the message invalid.
    m_valid = reader.AtEnd();
}

unsigned char EcrStatusResponseMessage::GetCommandCode() const { return CMD_STATUS_REQ_RESP; }

bool EcrStatusResponseMessage::IsValid() const { return m_valid; }
