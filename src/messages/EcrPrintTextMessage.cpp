#include "messages/EcrPrintTextMessage.h"

#include "messages/CommandCodes.h"
#include "support/Logger.h"

namespace {

constexpr int MIN_LENGTH = 5;
constexpr int TEXT_POSITION = 4;

}  // namespace

EcrPrintTextMessage::EcrPrintTextMessage(const LinkMessage& received) {
    const int length = ReceivedLength(received);
    if (length < MIN_LENGTH) {
        Trace(1, "Class EcrPrintTextMessage : Invalid length of data");
        return;
    }
    if (received.data[0] != CMD_PRINT_TEXT) {
        Trace(1, "Class EcrPrintTextMessage : Invalid CommandCode received: %02X", received.data[0]);
        return;
    }
    bool bad = false;
    switch (received.data[2]) {
        case 0x20: m_firstMedium = true; break;
        case 0x21: m_secondMedium = true; break;
        case 0x22:
            m_firstMedium = true;
            m_secondMedium = true;
            break;
        default:
            Trace(1, "Class EcrPrintTextMessage : Invalid value in MEDIA field");
            bad = true;
    }
    m_text.Assign(received.data + TEXT_POSITION, static_cast<std::size_t>(length - TEXT_POSITION));
    m_valid = !bad;
}

unsigned char EcrPrintTextMessage::GetCommandCode() const { return CMD_PRINT_TEXT; }

bool EcrPrintTextMessage::IsValid() const { return m_valid; }
