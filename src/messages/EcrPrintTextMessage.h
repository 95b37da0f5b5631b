// The print text message ('B') in which the terminal sends receipt text for the cash
// register's printer: a MEDIA byte naming the media, then the text to the end of the
// message. Parsed on the controller thread; the controller stores the text.
//
// Usage: `EcrPrintTextMessage m(linkMessage); if (m.IsValid()) store(m.GetText());`
#pragma once

#include "messages/EcrMessage.h"
#include "messages/OwnedText.h"

class EcrPrintTextMessage : public EcrMessage {
public:
    explicit EcrPrintTextMessage(const LinkMessage& received);

    unsigned char GetCommandCode() const override;
    bool IsValid() const override;

    // The text from position 4, NUL-terminated, or nullptr when the header was unusable.
    // Also present when the MEDIA byte was bad.
    const char* GetText() const { return m_text.Get(); }
    std::size_t GetTextLength() const { return m_text.Length(); }
    bool GetFirstMedium() const { return m_firstMedium; }
    bool GetSecondMedium() const { return m_secondMedium; }

private:
    OwnedText m_text;
    bool m_firstMedium = false;
    bool m_secondMedium = false;
    bool m_valid = false;
};
