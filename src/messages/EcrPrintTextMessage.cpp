/*
 * Decodes a receipt text message in its constructor, which rejects a bad length or command code
 * before reading further. The MEDIA byte then selects one or both media, and the text is stored
 * whatever that byte held; only IsValid tells the two outcomes apart.
 */
#include "messages/EcrPrintTextMessage.h"

#include "messages/CommandCodes.h"
#include "messages/MessageReader.h"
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
    MessageReader reader(received);
    unsigned char media = 0;
    // Passes over the command code and position 1, which is not evaluated; MEDIA is at position 2.
    reader.Skip(2);
    reader.ReadByte(media);
    reader.Skip(TEXT_POSITION - reader.Position());
    bool bad = false;
    // 0x20 selects the first medium, 0x21 the second and 0x22 both; another value leaves both
    // flags false.
    switch (media) {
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
    int textLength = 0;
    const unsigned char* text = reader.Rest(textLength);
    m_text.Assign(text, static_cast<std::size_t>(textLength));
    m_valid = !bad;
}

unsigned char EcrPrintTextMessage::GetCommandCode() const { return CMD_PRINT_TEXT; }

bool EcrPrintTextMessage::IsValid() const { return m_valid; }
