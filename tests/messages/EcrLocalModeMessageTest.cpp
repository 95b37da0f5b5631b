/*
 * Checks how a received 'D' message is split, first into its fixed header and then into the parts
 * that end at ';'. Example finds a hex sample by name, Parse turns it into a message object, and
 * Fields joins the later getters into one string, so a whole parse can be compared with one table
 * row. Tests that look for trace text open a LogCapture first, so the log is ready while the
 * message is parsed. The last tests check the plain record that CopyResult fills from the same
 * parse.
 */
#include "messages/EcrLocalModeMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "messages/CommandCodes.h"
#include "messages/LogCapture.h"
#include "messages/MessageExamples.h"

namespace {

// ADD_FAILURE marks the test as failed without stopping it, so an unknown name still needs
// something to return; the first entry keeps the reference valid.
const MessageExample& Example(const char* name) {
    for (const MessageExample& example : received::kLocalMode) {
        if (std::strcmp(example.name, name) == 0) return example;
    }
    ADD_FAILURE() << "no example " << name;
    return received::kLocalMode[0];
}

EcrLocalModeMessage Parse(const char* name) { return EcrLocalModeMessage(LinkMessageFromHex(Example(name).hex)); }

// The fields after the issuer in one line, to compare a parse against a table row.
std::string Fields(const EcrLocalModeMessage& m) {
    // The method goes through std::to_string, so it shows as a character code: '1' reads 49 in the
    // rows below.
    return std::string(m.GetCardData()) + "|" + std::string(m.GetTimestamp()) + "|" +
           std::to_string(m.GetVerificationMethod()) + "|" + std::to_string(m.GetSessionNumber()) + "|" +
           std::string(m.GetStanAuth()) + "|" + std::to_string(m.GetFourDigitNumber()) + "|" +
           std::to_string(m.GetTotalAmount());
}

}  // namespace

TEST(EcrLocalModeMessageTest, FiveByteMessageHoldsOnlyHeader) {
    EcrLocalModeMessage m = Parse("local_mode_5");
    EXPECT_TRUE(m.IsValid());
    EXPECT_TRUE(m.GetResult());
    EXPECT_EQ(m.GetResultAcc(), '0');
    EXPECT_EQ(m.GetIssuerID(), "12");
    EXPECT_EQ(Fields(m), "||0|0||0|0");
    EXPECT_EQ(m.GetCommandCode(), CMD_LOCAL_MODE);
}

// The issuer takes positions 3 and 4 together, so a lone '1' at position 3 is not reported as half
// an issuer.
TEST(EcrLocalModeMessageTest, FourByteMessageIsValidWithoutIssuer) {
    EcrLocalModeMessage m = Parse("local_mode_4");
    EXPECT_TRUE(m.IsValid());
    EXPECT_EQ(m.GetIssuerID(), "");
    EXPECT_EQ(m.GetResultAcc(), '0');
}

TEST(EcrLocalModeMessageTest, ShortMessageOrWrongCodeIsInvalidAndTraced) {
    struct Case {
        std::string bytes;
        const char* trace;
    } cases[] = {
        {BytesFromHex(Example("local_mode_2").hex), "Class: EcrLocalModeMessage invalid length of message"},
        {"", "Class: EcrLocalModeMessage invalid length of message"},
        {"A 012", "Class: EcrLocalModeMessage invalid command code in received msg"},
    };
    for (const Case& c : cases) {
        LogCapture log(1);
        EcrLocalModeMessage m(LinkMessageFromBytes(c.bytes));
        EXPECT_FALSE(m.IsValid());
        EXPECT_FALSE(m.GetResult());
        // This is the number 0, not the character '0' of a parsed header. "A 012" has '0' in that
        // place and must still give 0.
        EXPECT_EQ(m.GetResultAcc(), 0);
        EXPECT_EQ(Fields(m), "||0|0||0|0");
        EXPECT_NE(log.Text().find(c.trace), std::string::npos) << c.bytes;
    }
}

// The session field is three wide: "12" is too short and gives 0, but the fields after it are
// unaffected. In the missing separator row an 'X' replaces one ';', which leaves seven, so the
// amount stays 0 although its digits are there.
TEST(EcrLocalModeMessageTest, FieldListFollowsSeparatorCountAndWidths) {
    struct Case {
        const char* name;
        const char* fields;
    } cases[] = {
        // Seven ';' after position 4: the amount step does not run.
        {"local_mode_seven_separators", "4925000000000012|20261222091503|49|123|000000123456|42|0"},
        {"local_mode_eight_separators", "4925000000000012|20261222091503|49|123|000000123456|42|1250"},
        {"local_mode_session_2", "4925|20261222091503|49|0|000000123456|42|1250"},
        // "1234": 123 is kept, the '4' is StanAuth's whole input, and the rest shift by a step.
        {"local_mode_session_4", "4925|20261222091503|49|123||0|0"},
        {"local_mode_missing_separator", "4925|20261222091503|49|123|000000123456|42|0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Fields(Parse(c.name)), c.fields) << c.name;
}

TEST(EcrLocalModeMessageTest, CardNumberOf20KeepsNineteenAndTheLastBecomesTimestamp) {
    EcrLocalModeMessage m = Parse("local_mode_card_20");
    EXPECT_EQ(m.GetCardData(), "4925000000000012345");
    EXPECT_EQ(m.GetTimestamp(), "6");
}

TEST(EcrLocalModeMessageTest, MissingSeparatorIsTracedAndParseGoesOn) {
    LogCapture log(1);
    EcrLocalModeMessage m = Parse("local_mode_missing_separator");
    EXPECT_TRUE(m.IsValid());
    EXPECT_EQ(m.GetSessionNumber(), 123);
    EXPECT_NE(log.Text().find("EcrLocalModeMessage: Missing separator"), std::string::npos);
}

TEST(EcrLocalModeMessageTest, ResultFlagIsSetOnlyBySpace) {
    EXPECT_FALSE(EcrLocalModeMessage(LinkMessageFromBytes("DX012")).GetResult());
    EXPECT_TRUE(EcrLocalModeMessage(LinkMessageFromBytes("D 1")).GetResult());
}

// Eleven characters can hold more than 32 bits, so the value stops at the nearer limit:
// 02147483648 gives 2147483647. Leading spaces are skipped and reading ends at the first
// non-digit, so "0000012X000" gives 12.
TEST(EcrLocalModeMessageTest, TotalAmountBeyond32BitsIsHeldAtTheLimit) {
    struct Case {
        const char* amount;
        std::int32_t expected;
    } cases[] = {
        {"02147483647", 2147483647},
        {"02147483648", 2147483647},
        {"99999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-9999999999", -2147483647 - 1},
        {"  000001250", 1250},
        {"0000012X000", 12},
        {"ABCDEFGHIJK", 0},
    };
    for (const Case& c : cases) {
        // Six ';' stand before the amount and two after it, which makes the eight that the amount
        // step needs.
        const std::string bytes = std::string("D 012;;1;;;;") + c.amount + ";;";
        EXPECT_EQ(EcrLocalModeMessage(LinkMessageFromBytes(bytes)).GetTotalAmount(), c.expected) << c.amount;
    }
}

TEST(EcrLocalModeMessageTest, CopyResultTerminatesEveryTextAndCopiesTheRecord) {
    LinkMessage received = LinkMessageFromHex(Example("local_mode_eight_separators").hex);
    EcrLocalModeMessage m(received);
    LocalModeResult result;
    // The non-zero fill makes a missing terminator visible; a zeroed record would hide it.
    std::memset(&result, 0x7F, sizeof result);
    m.CopyResult(result);
    EXPECT_EQ(std::memcmp(&result.message, &received, sizeof received), 0);
    EXPECT_EQ(result.Result, 1);
    EXPECT_EQ(result.ResultAcc, '0');
    EXPECT_STREQ(result.IssuerID, "12");
    EXPECT_STREQ(result.CardData, "4925000000000012");
    EXPECT_STREQ(result.Timestamp, "20261222091503");
    EXPECT_EQ(result.VerificationMethod, '1');
    EXPECT_EQ(result.SessionNumber, 123);
    EXPECT_STREQ(result.StanAuth, "000000123456");
    EXPECT_EQ(result.FourDigitNumber, 42);
    EXPECT_EQ(result.TotalAmount, 1250);
}

TEST(EcrLocalModeMessageTest, FullWidthTextsAreTerminatedInTheResult) {
    EcrLocalModeMessage m(LinkMessageFromHex(Example("local_mode_card_20").hex));
    LocalModeResult result;
    std::memset(&result, 0x7F, sizeof result);
    m.CopyResult(result);
    EXPECT_EQ(result.CardData[19], '\0');
    EXPECT_STREQ(result.CardData, "4925000000000012345");
    // The timestamp in this sample is just "6", yet the last byte of the field must be NUL over
    // the 0x7F fill, so short texts get it too.
    EXPECT_EQ(result.Timestamp[14], '\0');
    EXPECT_EQ(result.StanAuth[12], '\0');
}
