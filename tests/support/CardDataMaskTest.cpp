#include "support/CardDataMask.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/FrameCodec.h"

namespace {

std::string MaskMessage(const std::string& message) {
    std::string out(message.size(), '\0');
    CardDataMask::MaskMessage(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()),
                              reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string MaskChunk(const std::string& held, const std::string& chunk) {
    std::string out(chunk.size(), '\0');
    CardDataMask::MaskFrames(reinterpret_cast<const unsigned char*>(held.data()), static_cast<int>(held.size()),
                             reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()),
                             reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

struct MessageCase {
    const char* what;
    std::string message;
    std::string shown;
};

}  // namespace

TEST(CardDataMaskTest, LocalModeMessagesShowOnlyTheLastFourCardCharacters) {
    const MessageCase cases[] = {
        {"16-digit card", "D 0034242424242424242;20260101120000;1;001;",
         "D 003************4242;20260101120000;1;001;"},
        {"19-digit card", "D 0031234567890123456789;x;", "D 003***************6789;x;"},
        {"card without separator", "D 0034242424242424242", "D 003************4242"},
        {"four characters only", "D 0031234;", "D 0031234;"},
        {"already masked", "D 003************1234;", "D 003************1234;"},
        {"empty card field", "D 003;20260101;", "D 003;20260101;"},
        {"short message", "D 00", "D 00"},
        {"other command code", "A004242424242424242;", "A004242424242424242;"},
        {"later fields untouched", "D 00312345678;20260101120000;1;001;000000000001;1234;00000004200;;",
         "D 003****5678;20260101120000;1;001;000000000001;1234;00000004200;;"},
    };
    for (const MessageCase& c : cases) EXPECT_EQ(MaskMessage(c.message), c.shown) << c.what;
}

TEST(CardDataMaskTest, WholeFramesAreMaskedInsideTheirBody) {
    const std::string frame = sim::FrameCodec::Encode("D 0034242424242424242;20260101120000;");
    const std::string shown = MaskChunk("", frame);
    EXPECT_EQ(shown.find("424242424242"), std::string::npos);
    EXPECT_NE(shown.find("************4242;20260101120000;"), std::string::npos);
    EXPECT_EQ(shown.size(), frame.size());
    // Display text frames and bytes outside a frame pass unchanged.
    const std::string display = "noise" + sim::FrameCodec::Encode("A004242424242424242;");
    EXPECT_EQ(MaskChunk("", display), display);
}

TEST(CardDataMaskTest, ACardNumberSplitAcrossReadsIsNeverShownInEitherPart) {
    const std::string frame = sim::FrameCodec::Encode("D 0034242424242424242;20260101120000;");
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        const std::string first = MaskChunk("", frame.substr(0, cut));
        const std::string second = MaskChunk(frame.substr(0, cut), frame.substr(cut));
        const std::string both = first + second;
        // No more than the last four card digits ever appear, in the two renderings together.
        EXPECT_EQ(both.find("24242"), std::string::npos) << "cut at " << cut;
        EXPECT_EQ(both.size(), frame.size());
        // Once the field's end is in the first part, its last four digits can be shown.
        if (cut > frame.find(';')) {
            EXPECT_NE(both.find("************4242;"), std::string::npos) << "cut at " << cut;
        }
    }
}

TEST(CardDataMaskTest, DoubledDleAndRestartedFramesAreHandled) {
    // A DLE inside the card field is doubled on the line: both bytes are masked.
    const std::string body = std::string("D 003") + "1234\x10" + "5678901234;";
    const std::string shown = MaskChunk("", sim::FrameCodec::Encode(body));
    EXPECT_EQ(shown.find("\x10\x10"), std::string::npos);
    EXPECT_NE(shown.find("***********1234;"), std::string::npos);
    // A frame abandoned by DLE STX mid-field is masked whole; the frame after it as usual.
    const std::string restarted = std::string("\x10\x02") + "D 0034242424242" + sim::FrameCodec::Encode("D 0035555666677778888;");
    const std::string out = MaskChunk("", restarted);
    EXPECT_EQ(out.find("4242"), std::string::npos);
    EXPECT_NE(out.find("************8888;"), std::string::npos);
}

TEST(CardDataMaskTest, NullOrEmptyInputWritesNothing) {
    unsigned char out[4] = {'x', 'x', 'x', 'x'};
    CardDataMask::MaskMessage(nullptr, 4, out);
    CardDataMask::MaskFrames(nullptr, 0, nullptr, 4, out);
    const unsigned char data[] = {'D', ' ', '0'};
    CardDataMask::MaskMessage(data, 0, out);
    EXPECT_EQ(out[0], 'x');
}

namespace {

struct DigitRuleCase {
    const char* text;
    const char* shown;
};

const DigitRuleCase DIGIT_RULE_CASES[] = {
    {"KORT 4925000000000004 OK", "KORT 492500******0004 OK"},      // 16 digits, Luhn
    {"4222222222222", "422222***2222"},                             // 13 digits
    {"6011000000000000001", "601100*********0001"},                 // 19 digits
    {"4925000000000005", "4925000000000005"},                       // fails Luhn
    {"000000001654321", "000000001654321"},                         // fails Luhn
    {"49250000000000044925000000000004", "49250000000000044925000000000004"},  // 32-digit run
    {"A4925000000000004;6011000000000000001", "A492500******0004;601100*********0001"},
    {"", ""},
};

}  // namespace

TEST(CardDataMaskTest, DigitRuleHidesEveryCardNumberRunAndNothingElse) {
    for (const DigitRuleCase& c : DIGIT_RULE_CASES) {
        std::string text = c.text;
        CardDataMask::MaskCardNumbers(text.data(), static_cast<int>(text.size()));
        EXPECT_EQ(text, c.shown) << c.text;
    }
}
