#include "TextForm.h"

#include <gtest/gtest.h>

namespace {

TEST(TextFormTest, CardDataKeepsOnlyItsLastFourCharacters) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"5555666677778888", "************8888"},
        {"************1234", "************1234"},
        {"12345", "*2345"},
        {"1234", "1234"},
        {"12", "12"},
        {"", ""},
        {"\xC3\x98\xC3\x98" "1234", "**1234"},
    };
    for (const auto& [card, shown] : table) EXPECT_EQ(MaskCardData(card), shown) << card;
}

TEST(TextFormTest, ControlBytesBecomeVisible) {
    EXPECT_EQ(Printable(std::string("I01\x1c" "A\x00\x7f\xC3\xA5", 9)), "I01<1C>A<00><7F>\xC3\xA5");
}

TEST(TextFormTest, ReceiptBreaksAtFieldSeparatorsAndLineEnds) {
    EXPECT_EQ(ReceiptLines("KVITTERING\x1c" "BELOP 100\x1c" "GODKJENT\x1c"),
              (std::vector<std::string>{"KVITTERING", "BELOP 100", "GODKJENT"}));
    EXPECT_EQ(ReceiptLines("A\r\nB\nC"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(ReceiptLines("A\x1c\x1c" "B"), (std::vector<std::string>{"A", "", "B"}));
    EXPECT_EQ(ReceiptLines("A\tB"), (std::vector<std::string>{"A<09>B"}));
    EXPECT_TRUE(ReceiptLines("").empty());
}

TEST(TextFormTest, TimestampIsShownAsDateAndTime) {
    EXPECT_EQ(FormatTimestamp("20261222175315"), "2026-12-22 17:53:15");
    EXPECT_EQ(FormatTimestamp("2026122217531"), "2026122217531");
    EXPECT_EQ(FormatTimestamp("2026122217531x"), "2026122217531x");
    EXPECT_EQ(FormatTimestamp(""), "");
}

TEST(TextFormTest, ResultIsSpelledOut) {
    EXPECT_STREQ(ResultWord(1), "APPROVED");
    EXPECT_STREQ(ResultWord(0), "DECLINED");
    EXPECT_STREQ(ResultWord(2), "NOT COMPLETED");
}

}  // namespace
