/*
 * Converts text to BSTR and back, from ANSI and from UTF-8, and compares both contents and
 * lengths. The strings returned by the conversion helpers belong to the test, which frees them
 * with SysFreeString. Null input is covered in both directions and yields empty text.
 */
#include "platform/com/BstrText.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform;

TEST(BstrTextTest, AnsiTextBecomesUtf16AndBack) {
    // The literal is split because b is a hex digit and would otherwise join the \xE5 escape.
    BSTR text = AnsiToBstr("Bl\xE5" "b\xE6r");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"Blåbær");
    char back[16];
    EXPECT_EQ(BstrToAnsi(text, back, sizeof back), 6);
    EXPECT_STREQ(back, "Bl\xE5" "b\xE6r");
    SysFreeString(text);
}

TEST(BstrTextTest, ExplicitLengthKeepsZeroBytes) {
    // Without the explicit 4, a terminator search would stop at two characters.
    BSTR text = AnsiToBstr("I0\0" "1", 4);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 4u);
    EXPECT_EQ(text[2], 0);
    EXPECT_EQ(text[3], u'1');
    SysFreeString(text);
}

TEST(BstrTextTest, EmptyOrNullTextGivesEmptyNonNullString) {
    for (const char* source : {"", static_cast<const char*>(nullptr)}) {
        BSTR text = AnsiToBstr(source);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(SysStringLen(text), 0u);
        SysFreeString(text);
    }
}

TEST(BstrTextTest, AnsiBufferIsCutAndAlwaysTerminated) {
    BSTR text = AnsiToBstr("123456789");
    char small[5];
    std::memset(small, 'x', sizeof small);
    // Five bytes hold four characters and the terminator; the count leaves the terminator out.
    EXPECT_EQ(BstrToAnsi(text, small, sizeof small), 4);
    EXPECT_STREQ(small, "1234");
    SysFreeString(text);

    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(BstrToAnsi(nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(BstrTextTest, Utf8HelpersServeTheCommandLine) {
    BSTR text = Utf8ToBstr("KORU.KoruCtrl \xC3\x98re");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"KORU.KoruCtrl Øre");
    EXPECT_EQ(BstrToUtf8(text), "KORU.KoruCtrl \xC3\x98re");
    EXPECT_EQ(BstrToUtf8(nullptr), "");
    SysFreeString(text);
}
