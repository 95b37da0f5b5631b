/*
 * Decodes a display text message entirely in its constructor. Length is checked first, then the
 * command code, and a failure in either leaves the object invalid and without text. After that
 * both flags and the text are read in one pass, and IsValid reports whether both flags were
 * acceptable.
 */
#include "messages/EcrDisplayTextMessage.h"

#include "messages/CommandCodes.h"
#include "messages/MessageReader.h"
#include "support/Logger.h"

namespace {

constexpr int MIN_LENGTH = 5;
constexpr int TEXT_POSITION = 4;

}  // namespace

// The notes of a bad length or flag go through WriteLine so they reach the log at every
// trace level while a file is open.
EcrDisplayTextMessage::EcrDisplayTextMessage(const LinkMessage& received) {
    const int length = ReceivedLength(received);
    if (length < MIN_LENGTH) {
        Logger::Instance().WriteLine("Class EcrDisplayTextMessage: Invalid length of message", false);
        return;
    }
    if (received.data[0] != CMD_DISPLAY_TEXT) {
        Trace(1, "Class EcrDisplayTextMessage: Invalid commandcode given in constructor %02X", received.data[0]);
        return;
    }
    MessageReader reader(received);
    unsigned char duNo = 0, type = 0;
    reader.Skip(1);
    reader.ReadByte(duNo);
    reader.ReadByte(type);
    // The reader stands at 3 here, so this passes over the one unread byte. The minimum length of
    // 5 leaves at least one byte of text.
    reader.Skip(TEXT_POSITION - reader.Position());
    bool bad = false;
    // '0' is the value that sets this flag, while the type flag is set by '1'. A bad value does
    // not end the parse, so the type is still checked and the text still stored.
    switch (duNo) {
        case '0': m_duNo = true; break;
        case '1': m_duNo = false; break;
        default:
            Logger::Instance().WriteLine("Class EcrDisplayTextMessage: Invalid value in field DU.NO", false);
            bad = true;
    }
    switch (type) {
        case '1': m_type = true; break;
        case '0': m_type = false; break;
        default:
            Logger::Instance().WriteLine("Class EcrDisplayTextMessage: Invalid value in field TYPE", false);
            bad = true;
    }
    int textLength = 0;
    const unsigned char* text = reader.Rest(textLength);
    m_text.Assign(text, static_cast<std::size_t>(textLength));
    m_valid = !bad;
}

void EcrDisplayTextMessage::GetByteArray(LinkMessage&) const {
    Logger::Instance().WriteLine("Class EcrDisplayTextMessage: GetByteArray NOT_IMPLEMENTED", false);
}

bool EcrDisplayTextMessage::IsValid() const { return m_valid; }
