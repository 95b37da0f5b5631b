// The local mode message ('D'): the terminal's report of how a transaction ended. The
// parse is tolerant: once the length and the command code are right the message is valid,
// and a field that cannot be read stays empty or zero. Parsed on the controller thread,
// which copies a valid result into the session data store for the control's properties.
//
// Usage: `EcrLocalModeMessage m(linkMessage);`
//        `if (m.IsValid()) { LocalModeResult r{}; m.CopyResult(r); store.SetLocalModeResult(r); }`
#pragma once

#include <cstdint>
#include <string_view>

#include "messages/EcrMessage.h"
#include "support/SessionDataStore.h"

constexpr int LOCAL_MODE_CARD_DATA_SIZE = 19;
constexpr int LOCAL_MODE_TIMESTAMP_SIZE = 14;
constexpr int LOCAL_MODE_STAN_AUTH_SIZE = 12;

class EcrLocalModeMessage : public EcrMessage {
public:
    // Parses at once and never fails; the outcome is in IsValid.
    explicit EcrLocalModeMessage(const LinkMessage& received);

    unsigned char GetCommandCode() const override;
    bool IsValid() const override;

    // Fills `result` whole: every text NUL-terminated, the received record copied.
    void CopyResult(LocalModeResult& result) const;

    const LinkMessage& GetReceivedMessage() const { return m_received; }
    // Set when position 1 of the message holds a space.
    bool GetResult() const { return m_result; }
    char GetResultAcc() const { return m_resultAcc; }
    std::string_view GetIssuerID() const { return Text(m_issuerId, sizeof m_issuerId); }
    std::string_view GetCardData() const { return Text(m_cardData, sizeof m_cardData); }
    std::string_view GetTimestamp() const { return Text(m_timestamp, sizeof m_timestamp); }
    std::int32_t GetVerificationMethod() const { return m_verificationMethod; }
    std::int32_t GetSessionNumber() const { return m_sessionNumber; }
    std::string_view GetStanAuth() const { return Text(m_stanAuth, sizeof m_stanAuth); }
    std::int32_t GetFourDigitNumber() const { return m_fourDigitNumber; }
    std::int32_t GetTotalAmount() const { return m_totalAmount; }

private:
    // The characters of a fixed field up to its first NUL.
    static std::string_view Text(const char* field, std::size_t size);
    void Parse();

    LinkMessage m_received{};
    bool m_result = false;
    char m_resultAcc = 0;
    char m_issuerId[2] = {};
    char m_cardData[LOCAL_MODE_CARD_DATA_SIZE] = {};
    char m_timestamp[LOCAL_MODE_TIMESTAMP_SIZE] = {};
    std::int32_t m_verificationMethod = 0;
    std::int32_t m_sessionNumber = 0;
    char m_stanAuth[LOCAL_MODE_STAN_AUTH_SIZE] = {};
    std::int32_t m_fourDigitNumber = 0;
    std::int32_t m_totalAmount = 0;
    bool m_valid = false;
};
