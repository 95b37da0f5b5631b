/*
 * Runs a table of texts through MaskCardNumbers, which masks in place and keeps the length, and
 * compares the outcome with the text to be shown.
 */
#include "support/CardDataMask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DigitRuleCase {
    const char* text;
    const char* shown;
};

// A hidden number keeps its first six and last four digits, so 13 digits lose only three. The
// 32-digit run passes Luhn but is judged as a whole and is too long.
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
