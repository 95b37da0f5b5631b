// The response message ('[', two code characters, ']'): the application-level answer of
// either side to the other's last message. The controller thread builds one from a code
// to answer the terminal, and parses the terminal's answers with the received form.
//
// Usage: `EcrResponseMessage("00").GetByteArray(out);` or
// `EcrResponseMessage received(linkMessage); if (received.IsValid()) received.GetCode()...`
#pragma once

#include "messages/EcrMessage.h"

class EcrResponseMessage : public EcrMessage {
public:
    // From the first two characters of `code` ("00" accepted, "03" refused).
    explicit EcrResponseMessage(const char* code);
    // Parses a message received from the terminal; a faulty one is traced and invalid.
    explicit EcrResponseMessage(const LinkMessage& received);

    void GetByteArray(LinkMessage& out) const override;
    unsigned char GetCommandCode() const override;
    bool IsValid() const override;

    // The two code characters and a NUL; empty for a faulty received message.
    const char* GetCode() const { return m_code; }

private:
    char m_code[3] = {};
    bool m_valid = false;
};
