/*
 * Decodes the terminal's end-of-transaction report into fixed-size members and copies them out for
 * the session data store. The constructor keeps the received record, checks length and command
 * code, and lets Parse walk the fields of that copy. IsValid says nothing about single fields, so
 * users of a valid message must still expect empty or zero values.
 */
#include "messages/EcrLocalModeMessage.h"

#include <cstring>

#include "messages/CommandCodes.h"
#include "messages/DecimalText.h"
#include "messages/MessageReader.h"
#include "support/Logger.h"

namespace {

constexpr int MIN_LENGTH = 3;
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
    Parse();
    m_valid = true;
}

// Fields ended by ';' are read in a fixed order. A step runs only when the message holds
// at least as many ';' as the step's number, counted once before the first step; each step
// consumes at most one ';'.
void EcrLocalModeMessage::Parse() {
    MessageReader reader(m_received);
    unsigned char byte = 0;
    reader.Skip(1);
    reader.ReadByte(byte);
    m_result = byte == ' ';
    reader.ReadByte(byte);
    m_resultAcc = static_cast<char>(byte);
    // A message of 3 or 4 bytes cannot fill the issuer id, which then stays empty; the remainder
    // is skipped so that it is not taken for card data.
    if (!reader.ReadBytes(m_issuerId, sizeof m_issuerId)) reader.Skip(sizeof m_issuerId);

    // With three ';', for example, card data, time stamp and verification method are read, and
    // everything from the session number on keeps its default.
    const int separators = reader.Count(SEPARATOR);
    if (separators >= 1) reader.ReadField(SEPARATOR, m_cardData, LOCAL_MODE_CARD_DATA_SIZE);
    if (separators >= 2) reader.ReadField(SEPARATOR, m_timestamp, LOCAL_MODE_TIMESTAMP_SIZE);
    // The byte is stored as its character code, so '2' becomes 50. Its ';' is left for the next
    // step, which consumes one byte and merely traces when that is something else.
    if (separators >= 3 && reader.ReadByte(byte)) m_verificationMethod = byte;
    if (separators >= 4 && reader.ReadByte(byte) && byte != SEPARATOR)
        Trace(1, "EcrLocalModeMessage: Missing separator");
    if (separators >= 5) {
        char digits[SESSION_NUMBER_SIZE];
        // A number is taken only from a field of full width: "12" leaves the session number at 0,
        // and the unfilled part of the buffer is not parsed.
        if (reader.ReadField(SEPARATOR, digits, SESSION_NUMBER_SIZE) == SESSION_NUMBER_SIZE) {
            m_sessionNumber = DecimalText::Parse(digits, SESSION_NUMBER_SIZE);
        }
    }
    if (separators >= 6) {
        // Reading into a local buffer first keeps a partial value out of the member. Card data and
        // time stamp are read straight into theirs.
        char stanAuth[LOCAL_MODE_STAN_AUTH_SIZE];
        if (reader.ReadField(SEPARATOR, stanAuth, LOCAL_MODE_STAN_AUTH_SIZE) == LOCAL_MODE_STAN_AUTH_SIZE) {
            std::memcpy(m_stanAuth, stanAuth, sizeof m_stanAuth);
        }
    }
    if (separators >= 7) {
        char digits[FOUR_DIGIT_NUMBER_SIZE];
        if (reader.ReadField(SEPARATOR, digits, FOUR_DIGIT_NUMBER_SIZE) == FOUR_DIGIT_NUMBER_SIZE) {
            m_fourDigitNumber = DecimalText::Parse(digits, FOUR_DIGIT_NUMBER_SIZE);
        }
    }
    // "00000001250" gives 1250, and 11 spaces, an amount not sent, give 0.
    if (separators >= 8) {
        char digits[AMOUNT_FIELD_WIDTH];
        if (reader.ReadField(SEPARATOR, digits, AMOUNT_FIELD_WIDTH) == AMOUNT_FIELD_WIDTH) {
            // Above 2147483647 the amount is held at 2147483647 (below the range at its
            // minimum); a real amount never comes near.
            m_totalAmount = DecimalText::Parse(digits, AMOUNT_FIELD_WIDTH);
        }
    }
}

void EcrLocalModeMessage::CopyResult(LocalModeResult& result) const {
    // Must come before the copies: a member filled to its full size brings no NUL, so the zeroed
    // bytes are what ends the texts.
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

// A completely filled field has no NUL, and its length is then the field size. The view points
// into this object and must not outlive it.
std::string_view EcrLocalModeMessage::Text(const char* field, std::size_t size) {
    const void* end = std::memchr(field, '\0', size);
    return {field, end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : size};
}
