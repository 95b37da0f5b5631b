// The display text message ('A') in which the terminal sends a text for the cash
// register's display: two flag characters, one byte not read, then the text to the end of
// the message. Parsed on the controller thread; the controller stores the text.
//
// Usage: `EcrDisplayTextMessage m(linkMessage); if (m.IsValid()) store(m.GetText());`
// GetCommandCode keeps the base answer (0).
#pragma once

#include "messages/EcrMessage.h"
#include "messages/OwnedText.h"

class EcrDisplayTextMessage : public EcrMessage {
public:
    explicit EcrDisplayTextMessage(const LinkMessage& received);

    // Never sent by this side: writes a note to the trace and builds nothing.
    void GetByteArray(LinkMessage& out) const override;
    bool IsValid() const override;

    // The text from position 4, NUL-terminated, or nullptr when the header was unusable.
    // Also present when a flag field was bad.
    const char* GetText() const { return m_text.Get(); }
    std::size_t GetTextLength() const { return m_text.Length(); }
    bool GetDuNoFlag() const { return m_duNo; }
    bool GetTypeFlag() const { return m_type; }

private:
    bool m_duNo = false;
    bool m_type = false;
    bool m_valid = false;
    OwnedText m_text;
};
