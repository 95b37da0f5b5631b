/*
 * Checks the helpers that turn terminal data into text for display, mostly with tables of input
 * and expected output. Masking comes in three forms: a card field keeps its last four characters,
 * free text keeps the first six and last four digits of a card number, and local mode data
 * combines both by field. The other helpers make control bytes visible, split receipts, and format
 * time stamps and results.
 */
#include "TextForm.h"

#include <gtest/gtest.h>

namespace {

TEST(TextFormTest, CardDataKeepsOnlyItsLastFourCharacters) {
    // Characters count, not bytes: the two letters in the last row take four bytes but give two
    // stars. Four characters or fewer stay as they are.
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
    // The length 9 is given because the text holds a zero byte, which would otherwise end it
    // early.
    EXPECT_EQ(Printable(std::string("I01\x1c" "A\x00\x7f\xC3\xA5", 9)), "I01<1C>A<00><7F>\xC3\xA5");
}

TEST(TextFormTest, C1ControlCharactersBecomeVisibleButOtherLettersStay) {
    // A two-byte character from U+0080 to U+009F becomes one mark, while a lone lead byte passes
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"\xC2\x80" "A\xC2\x9F", "<80>A<9F>"},
        {"\xC2\x85", "<85>"},
        {"\xC2\xA0\xC2\xA3", "\xC2\xA0\xC2\xA3"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xC2", "\xC2"},
    };
    for (const auto& [text, shown] : table) EXPECT_EQ(Printable(text), shown) << text;
}

TEST(TextFormTest, LocalModeResultDataHidesTheCardFieldAndCardNumbersElsewhere) {
    // The card field runs from the fifth character to the first semicolon. A time stamp after it
    // is kept, but a 19-digit number there shows 6 digits, 9 stars and 4 digits.
    const std::vector<std::pair<std::string, std::string>> table = {
        {" 0035555666677778888;20261222175431;1;001;000001654321;1234;00000012500;;",
         " 003************8888;20261222175431;1;001;000001654321;1234;00000012500;;"},
        // A time stamp that passes the Luhn check is still a time stamp.
        {" 003************9166;20261222101507;1;", " 003************9166;20261222101507;1;"},
        {" 003;20261222101507;1;001;;;;KORT 4111 1111 1111 1111", " 003;20261222101507;1;001;;;;KORT 4111 11** **** 1111"},
        {" 003;6271943850617293849;1;", " 003;627194*********3849;1;"},
        {" 0035555666677778888", " 003************8888"},
        {" 003;2026", " 003;2026"},
        {" 00", " 00"},
        {"", ""},
    };
    for (const auto& [data, shown] : table) EXPECT_EQ(MaskLocalModeResultData(data), shown) << data;
}

TEST(TextFormTest, CardNumbersInFreeTextKeepTheirFirstSixAndLastFour) {
    EXPECT_EQ(MaskCardNumbers("KORT 4111111111111111 OK"), "KORT 411111******1111 OK");
    EXPECT_EQ(MaskCardNumbers("BELOP 00000012500"), "BELOP 00000012500") << "no card number";
    EXPECT_EQ(MaskCardNumbers(""), "");
}

TEST(TextFormTest, ReceiptBreaksAtFieldSeparatorsAndLineEnds) {
    // The closing separator adds no empty line, though two separators in a row do.
    EXPECT_EQ(ReceiptLines("KVITTERING\x1c" "BELOP 100\x1c" "GODKJENT\x1c"),
              (std::vector<std::string>{"KVITTERING", "BELOP 100", "GODKJENT"}));
    EXPECT_EQ(ReceiptLines("A\r\nB\nC"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(ReceiptLines("A\x1c\x1c" "B"), (std::vector<std::string>{"A", "", "B"}));
    EXPECT_EQ(ReceiptLines("A\tB"), (std::vector<std::string>{"A<09>B"}));
    EXPECT_TRUE(ReceiptLines("").empty());
}

TEST(TextFormTest, TimestampIsShownAsDateAndTime) {
    EXPECT_EQ(FormatTimestamp("20261222175315"), "2026-12-22 17:53:15");
    // Anything but exactly 14 digits comes back unchanged, here 13 digits and then a letter in the
    // last place.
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
