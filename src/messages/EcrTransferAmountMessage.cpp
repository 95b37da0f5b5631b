/*
 * Turns a transfer amount command into the bytes that go to the terminal. The constructor copies
 * numbers and texts out of the payload, and GetByteArray later writes them in a fixed order
 * without changing the object. The two optional texts are held as present or absent, and that
 * alone decides whether they and the separator are written.
 */
#include "messages/EcrTransferAmountMessage.h"

#include <cstring>

#include "messages/CommandCodes.h"
#include "messages/MessageWriter.h"

namespace {

constexpr std::int32_t TYPE_WITH_PURCHASE_AMOUNT = 0x33;
constexpr std::int32_t TYPE_NO_THIRD_AMOUNT = 0x30;

void CopyIfPresent(OwnedText& target, const char* text, std::size_t size) {
    const void* end = std::memchr(text, '\0', size);
    // Without a NUL in the field the text is all `size` bytes; an empty text leaves the target
    // absent.
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : size;
    if (length > 0) target.Assign(text, length);
}

}  // namespace

EcrTransferAmountMessage::EcrTransferAmountMessage(const GuiTransferAmountPayload& payload)
    : m_type1(payload.type1),
      m_amount1(payload.amount1),
      m_type2(payload.type2),
      m_amount2(payload.amount2),
      m_type3(payload.type3),
      m_amount3(payload.amount3) {
    // Takes the four characters without the payload's fifth byte, as the field goes out at fixed
    // width with no terminator.
    std::memcpy(m_operId, payload.OperID, sizeof m_operId);
    CopyIfPresent(m_data, payload.data, GUICMD_DATA_TEXT_SIZE);
    CopyIfPresent(m_details, payload.details, GUICMD_DETAILS_TEXT_SIZE);
}

void EcrTransferAmountMessage::GetByteArray(LinkMessage& out) const {
    MessageWriter writer(out);
    writer.AppendByte(CMD_TRANSFER_AMOUNT);
    // These four fills make 20 characters; with the code, the operator id and the '0' they put the
    // first type at position 26.
    writer.AppendText("000000");
    writer.AppendText("0000");
    writer.AppendText("000000");
    writer.AppendText("0000");
    writer.AppendBytes(m_operId, sizeof m_operId);
    writer.AppendByte('0');

    writer.AppendByte(static_cast<unsigned char>(m_type1 & 0xFF));
    writer.AppendAmount(m_amount1);

    writer.AppendByte(static_cast<unsigned char>(m_type2 & 0xFF));
    // The first type, not the second, decides whether the second amount is sent; the blank has the
    // same 11-character width, so later positions do not move.
    if (m_type1 == TYPE_WITH_PURCHASE_AMOUNT) {
        writer.AppendAmount(m_amount2);
    } else {
        writer.AppendAmountNotSent();
    }

    writer.AppendByte(static_cast<unsigned char>(m_type3 & 0xFF));
    // Here the third type decides about its own amount.
    if (m_type3 == TYPE_NO_THIRD_AMOUNT) {
        writer.AppendAmountNotSent();
    } else {
        writer.AppendAmount(m_amount3);
    }

    if (m_data.IsPresent()) writer.AppendBytes(m_data.Get(), m_data.Length());
    if (m_details.IsPresent()) {
        // The separator goes out only with details, also when there is no free text before it.
        writer.AppendByte(FIELD_SEPARATOR);
        writer.AppendBytes(m_details.Get(), m_details.Length());
    }
}

unsigned char EcrTransferAmountMessage::GetCommandCode() const { return CMD_TRANSFER_AMOUNT; }

bool EcrTransferAmountMessage::IsValid() const { return true; }
