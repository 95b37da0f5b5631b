// The send data message ('I') that passes the cash register's data through to the
// terminal: an 11-byte header with the iCode and the last-block flag, then up to 1025 data
// bytes. Built by the controller thread from the payload of a GUICMD_SEND_DATA command.
//
// Usage: `EcrSendDataMessage m(guiCommand.payload.sendData); m.GetByteArray(out);`
// IsValid keeps the base answer (false); nobody asks it.
#pragma once

#include "messages/EcrMessage.h"
#include "messages/GuiCommand.h"

class EcrSendDataMessage : public EcrMessage {
public:
    // A data length outside 0 to 1025 is held to that range, so a damaged command can
    // neither read past its payload nor build a message longer than its data.
    explicit EcrSendDataMessage(const GuiSendDataPayload& payload);

    void GetByteArray(LinkMessage& out) const override;
    unsigned char GetCommandCode() const override;

    int GetDataLength() const { return m_dataLength; }

private:
    char m_iCode[GUICMD_SEND_DATA_ICODE_SIZE];
    bool m_lastBlock;
    int m_dataLength;
    unsigned char m_data[GUICMD_SEND_DATA_MAX];
};
