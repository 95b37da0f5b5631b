// The transfer amount message ('Q') that starts a payment: 62 bytes of header and amounts,
// then the free text and, after FS, the details text. Built by the controller thread from
// the payload of a GUICMD_TRANSFER_AMOUNT command and sent to the terminal.
//
// Usage: `EcrTransferAmountMessage m(guiCommand.payload.transferAmount); m.GetByteArray(out);`
#pragma once

#include <cstdint>

#include "messages/EcrMessage.h"
#include "messages/GuiCommand.h"
#include "messages/OwnedText.h"

class EcrTransferAmountMessage : public EcrMessage {
public:
    // Copies the texts only when they are not empty; the command's texts need no
    // terminator, each is read at most to its field's size.
    explicit EcrTransferAmountMessage(const GuiTransferAmountPayload& payload);

    void GetByteArray(LinkMessage& out) const override;
    unsigned char GetCommandCode() const override;
    bool IsValid() const override;

    std::int32_t GetType1() const { return m_type1; }
    std::int32_t GetAmount1() const { return m_amount1; }
    std::int32_t GetAmount2() const { return m_amount2; }

private:
    std::int32_t m_type1;
    std::int32_t m_amount1;
    std::int32_t m_type2;
    std::int32_t m_amount2;
    std::int32_t m_type3;
    std::int32_t m_amount3;
    char m_operId[GUICMD_OPER_ID_SIZE];
    OwnedText m_data;
    OwnedText m_details;
};
