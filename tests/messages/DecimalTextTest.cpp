/*
 * Pins down how DecimalText::Parse turns length-limited text into a 32-bit integer: leading blanks
 * and a sign are accepted, reading stops at the first non-digit, and text without digits gives 0.
 */
#include "messages/DecimalText.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(DecimalTextTest, ReadsLikeTheCLibraryAndHoldsOverflowAtTheLimits) {
    struct Case {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"123", 123},        {"012", 12},          {" \t42", 42},        {"+7", 7},
        {"-15", -15},        {"12a4", 12},         {"", 0},              {"abc", 0},
        {"-", 0},            {" ", 0},             {"2147483647", 2147483647},
        {"2147483648", 2147483647},                {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},          {"99999999999999999999", 2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecimalText::Parse(c.text, std::strlen(c.text)), c.expected) << '"' << c.text << '"';
    }
}

TEST(DecimalTextTest, StopsAtTheGivenLength) {
    // The length ends the number, not a NUL: 4 and 5 follow in memory but are not read.
    EXPECT_EQ(DecimalText::Parse("12345", 3), 123);
    EXPECT_EQ(DecimalText::Parse("12345", 0), 0);
}
