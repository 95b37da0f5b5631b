// The administration message ('S', 28 bytes) that asks the terminal for an administrative
// function named by a two-character code. Built by the controller thread from the payload
// of a GUICMD_ADMINISTRATION command.
//
// Usage: `EcrAdministrationMessage m(guiCommand.payload.administration); m.GetByteArray(out);`
#pragma once

#include <cstdint>

#include "messages/EcrMessage.h"
#include "messages/GuiCommand.h"

class EcrAdministrationMessage : public EcrMessage {
public:
    explicit EcrAdministrationMessage(const GuiAdministrationPayload& payload);

    void GetByteArray(LinkMessage& out) const override;
    unsigned char GetCommandCode() const override;
    bool IsValid() const override;

    std::uint16_t GetAdmCode() const { return m_admCode; }

private:
    std::uint16_t m_admCode;
    char m_operId[GUICMD_OPER_ID_SIZE];
};
