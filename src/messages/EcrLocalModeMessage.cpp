#include "messages/EcrLocalModeMessage.h"

#include <cstring>

#include "messages/CommandCodes.h"
#include "messages/DecimalText.h"
#include "support/Logger.h"

namespace {

constexpr int MIN_LENGTH = 3;
constexpr int FIELD_LIST_POSITION = 5;
constexpr unsigned char SEPARATOR = ';';
constexpr int SESSION_NUMBER_SIZE = 3;
constexpr int FOUR_DIGIT_NUMBER_SIZE = 4;

}  // namespace

EcrLocalModeMessage::EcrLocalModeMessage(const LinkMessage& received) : m_received(received) {
    const int length = ReceivedLength(received);
    if (length < MIN_LENGTH) {
        Trace(1, "Class: EcrLocalModeMessage invalid length of message");
        return;
    }
    if (received.data[0] != CMD_LOCAL_MODE) {
        Trace(1, "Class: EcrLocalModeMessage invalid command code in received msg");
        return;
    }
    Parse(length);
    m_valid = true;
}

// Fields ended by ';' are read in a fixed order. A step runs only when the message holds
// at least as many ';' as the step's number, counted once before the first step; each step
// consumes at most one ';', so a step that runs always finds a byte at the read position.
void EcrLocalModeMessage::Parse(int length) {
    const unsigned char* data = m_received.data;
    m_result = data[1] == ' ';
    m_resultAcc = static_cast<char>(data[2]);
    if (length - MIN_LENGTH >= 2) {
        m_issuerId[0] = static_cast<char>(data[3]);
        m_issuerId[1] = static_cast<char>(data[4]);
    }
    m_position = FIELD_LIST_POSITION;

    int separators = 0;
    for (int i = m_position; i < length; ++i) {
        if (data[i] == SEPARATOR) ++separators;
    }

    if (separators >= 1) ReadField(length, m_cardData, LOCAL_MODE_CARD_DATA_SIZE);
    if (separators >= 2) ReadField(length, m_timestamp, LOCAL_MODE_TIMESTAMP_SIZE);
    if (separators >= 3 && m_position < length) {
        m_verificationMethod = data[m_position];
        ++m_position;
    }
    if (separators >= 4 && m_position < length) {
        if (data[m_position] != SEPARATOR) Trace(1, "EcrLocalModeMessage: Missing separator");
        ++m_position;
    }
    if (separators >= 5) {
        char digits[SESSION_NUMBER_SIZE];
        if (ReadField(length, digits, SESSION_NUMBER_SIZE) == SESSION_NUMBER_SIZE) {
            m_sessionNumber = DecimalText::Parse(digits, SESSION_NUMBER_SIZE);
        }
    }
    if (separators >= 6) {
        char stanAuth[LOCAL_MODE_STAN_AUTH_SIZE];
        if (ReadField(length, stanAuth, LOCAL_MODE_STAN_AUTH_SIZE) == LOCAL_MODE_STAN_AUTH_SIZE) {
            std::memcpy(m_stanAuth, stanAuth, sizeof m_stanAuth);
        }
    }
    if (separators >= 7) {
        char digits[FOUR_DIGIT_NUMBER_SIZE];
        if (ReadField(length, digits, FOUR_DIGIT_NUMBER_SIZE) == FOUR_DIGIT_NUMBER_SIZE) {
            m_fourDigitNumber = DecimalText::Parse(digits, FOUR_DIGIT_NUMBER_SIZE);
        }
    }
    if (separators >= 8) {
        char digits[AMOUNT_FIELD_WIDTH];
        if (ReadField(length, digits, AMOUNT_FIELD_WIDTH) == AMOUNT_FIELD_WIDTH) {
            // Above 2147483647 the amount is held at 2147483647 (below the range at its
            // minimum); a real amount never comes near.
            m_totalAmount = DecimalText::Parse(digits, AMOUNT_FIELD_WIDTH);
        }
    }
}

// A ';' ends the field and is consumed. A field longer than the capacity stops after the
// capacity without consuming anything more, so its rest (and its ';') is the next step's
// input. At the end of the message the read position stops after the bytes copied.
int EcrLocalModeMessage::ReadField(int length, char* target, int capacity) {
    int copied = 0;
    while (m_position < length) {
        const unsigned char byte = m_received.data[m_position];
        if (byte == SEPARATOR) {
            ++m_position;
            break;
        }
        if (copied == capacity) break;
        target[copied++] = static_cast<char>(byte);
        ++m_position;
    }
    return copied;
}

void EcrLocalModeMessage::CopyResult(LocalModeResult& result) const {
    std::memset(&result, 0, sizeof result);
    result.message = m_received;
    result.Result = m_result ? 1 : 0;
    result.ResultAcc = m_resultAcc;
    std::memcpy(result.IssuerID, m_issuerId, sizeof m_issuerId);
    std::memcpy(result.CardData, m_cardData, sizeof m_cardData);
    std::memcpy(result.Timestamp, m_timestamp, sizeof m_timestamp);
    result.VerificationMethod = m_verificationMethod;
    result.SessionNumber = m_sessionNumber;
    std::memcpy(result.StanAuth, m_stanAuth, sizeof m_stanAuth);
    result.FourDigitNumber = m_fourDigitNumber;
    result.TotalAmount = m_totalAmount;
}

unsigned char EcrLocalModeMessage::GetCommandCode() const { return CMD_LOCAL_MODE; }

bool EcrLocalModeMessage::IsValid() const { return m_valid; }

std::string_view EcrLocalModeMessage::Text(const char* field, std::size_t size) {
    const void* end = std::memchr(field, '\0', size);
    return {field, end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : size};
}
