#include "support/CardDataMask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CardNumberScanner.h"

namespace {

struct DigitRuleCase {
    const char* text;
    const char* shown;
};

const DigitRuleCase DIGIT_RULE_CASES[] = {
    {"KORT 4925000000000004 OK", "KORT 492500******0004 OK"},      // 16 digits, Luhn
    {"4222222222222", "422222***2222"},                             // 13 digits
    {"6011000000000000001", "601100*********0001"},                 // 19 digits
    {"4000123456789010", "4000123456789010"},                       // fails Luhn, and so does every part
    {"4222222222223", "4222222222223"},                             // 13 digits failing Luhn
    {"123456789012", "123456789012"},                               // too short
    {"A4925000000000004;6011000000000000001", "A492500******0004;601100*********0001"},
    // Written in groups, as receipts and displays print them.
    {"4111 1111 1111 1111", "4111 11** **** 1111"},
    {"4111-1111-1111-1111", "4111-11**-****-1111"},
    {"4111.1111.1111.1111", "4111.11**.****.1111"},
    {"KORT 3782 822463 10005 OK", "KORT 3782 82**** *0005 OK"},
    {"6271 9438 5061 7293 849", "6271 94** **** ***3 849"},
    // Two separators, or other ones, part the groups: neither side is long enough alone.
    {"4111  1111 1111 1111", "4111  1111 1111 1111"},
    {"4111/1111/1111/1111", "4111/1111/1111/1111"},
    {"4111 1111 1111 1111 ", "4111 11** **** 1111 "},
    // Joined to other digits: every part that passes Luhn is hidden, first six to last four
    // of that part; a part that fails would show, and parts of a normal line rarely pass.
    {"00000004200" "4111111111111111", "00000004200************1111"},
    {"49250000000000044925000000000004", "492500**********************0004"},
    {"4925000000000005", "492500000***0005"},  // its last 13 digits pass
    {"Q0000000000000000000000000000000000000 OK", "Q0000000000000000000000000000000000000 OK"},  // zeros alone
    // An amount behind zeros passes when its own digits do: over-masked, as no window
    // starting with a zero can be told from a card number for certain.
    {"00000000000000004200", "000000**********4200"},
    // The track data behind a number: expiry date, service code and discretionary data.
    {"4111111111111111=25121010000012345678?", "411111******1111=********************?"},
    {";4111111111111111D2512101123", ";411111******1111D**********"},
    {"4111111111111111DATO", "411111******1111DATO"},
    {"123456=2512, 4000123456789010D99", "123456=2512, 4000123456789010D99"},  // no number before them
    // Time stamps, amounts and addresses of a normal line.
    {"19:58:11.123  : 2027-01-02 NOK 42.00 STAN 000123 127.0.0.1",
     "19:58:11.123  : 2027-01-02 NOK 42.00 STAN 000123 127.0.0.1"},
    {"", ""},
};

// Positions the scanner hid, for the cut tests.
class Hidden : public CardNumberScanner::Sink {
public:
    void Hide(int position) override { positions.push_back(position); }
    std::vector<int> positions;
};

std::string ScanCut(const std::string& text) {
    Hidden hidden;
    CardNumberScanner scanner(hidden);
    for (std::size_t i = 0; i < text.size(); ++i) scanner.Feed(static_cast<unsigned char>(text[i]), static_cast<int>(i));
    scanner.End(true);
    std::string shown = text;
    for (int position : hidden.positions) shown[static_cast<std::size_t>(position)] = '*';
    return shown;
}

}  // namespace

TEST(CardDataMaskTest, DigitRuleHidesEveryCardNumberFormAndNothingElse) {
    for (const DigitRuleCase& c : DIGIT_RULE_CASES) {
        std::string text = c.text;
        CardDataMask::MaskCardNumbers(text.data(), static_cast<int>(text.size()));
        EXPECT_EQ(text, c.shown) << c.text;
        EXPECT_EQ(CardDataMask::MaskedCardNumbers(c.text), c.shown) << c.text;
    }
}

TEST(CardDataMaskTest, TextCutOffHidesWhatDigitsStillToComeCouldMakeACardNumber) {
    const DigitRuleCase cases[] = {
        {"KORT 4111 11", "KORT 4111 11"},        // six digits: shown by any number they start
        {"KORT 4111 111", "KORT 4111 11*"},      // the seventh may be a hidden one
        {"KORT 4111 1111 ", "KORT 4111 11** "},  // a group may still follow the separator
        {"4111111111111111", "411111**********"},
        {"4111111111111111=2512", "411111******1111=****"},
        {"42.00 NOK", "42.00 NOK"},              // the run ended before the cut
    };
    for (const DigitRuleCase& c : cases) EXPECT_EQ(ScanCut(c.text), c.shown) << c.text;
}

TEST(CardDataMaskTest, EveryLuhnWindowOfALongRunIsHidden) {
    // A card number at every offset of a run of other digits is hidden from its seventh to
    // its fifth from last digit, whatever digits surround it.
    const std::string pan = "6271943850617293849";
    for (std::size_t before = 0; before <= 12; ++before) {
        for (std::size_t after = 0; after <= 12; after += 3) {
            std::string text = std::string(before, '7') + pan + std::string(after, '3');
            std::string zeros = std::string(before, '0') + pan + std::string(after, '0');
            CardDataMask::MaskCardNumbers(text.data(), static_cast<int>(text.size()));
            CardDataMask::MaskCardNumbers(zeros.data(), static_cast<int>(zeros.size()));
            for (std::size_t i = 6; i < pan.size() - 4; ++i) {
                EXPECT_EQ(text[before + i], '*') << before << " before, " << after << " after, digit " << i;
                EXPECT_EQ(zeros[before + i], '*') << before << " zeros before, " << after << " after, digit " << i;
            }
        }
    }
}
