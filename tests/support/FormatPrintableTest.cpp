/*
 * Checks how FormatPrintable renders raw bytes as text, with the newline kept as it is, and how it
 * behaves when the output buffer or the length is too small.
 */
#include "support/FormatPrintable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(FormatPrintableTest, ControlBytesBecomeHexInAngleBrackets) {
    const unsigned char bytes[] = {0x41, 0x02, 0x0A, 0xE5, 0x7E, 0x7F, 0x20};
    char out[64];
    FormatPrintable(bytes, sizeof bytes, out, sizeof out);
    EXPECT_STREQ(out, "A<02>\n<E5>~<7F> ");
}

TEST(FormatPrintableTest, StopsBeforeAnItemThatDoesNotFit) {
    const unsigned char bytes[] = {0x41, 0x02, 0x42};
    struct Case {
        // "A<02>" takes five characters and the terminator, so size 5 stops after "A" and size 6
        // holds both items.
        std::size_t size;
        const char* expected;
    } cases[] = {{1, ""}, {2, "A"}, {5, "A"}, {6, "A<02>"}, {7, "A<02>B"}, {100, "A<02>B"}};
    for (const Case& c : cases) {
        char out[100];
        // The filler makes a missing terminator show up in the comparison.
        std::memset(out, 'z', sizeof out);
        FormatPrintable(bytes, sizeof bytes, out, c.size);
        EXPECT_STREQ(out, c.expected) << "size " << c.size;
    }
}

TEST(FormatPrintableTest, NegativeOrZeroLengthRendersNothing) {
    const unsigned char bytes[] = {0x41};
    char out[8] = "zzz";
    FormatPrintable(bytes, -5, out, sizeof out);
    EXPECT_STREQ(out, "");
}
