/*
 * Exercises MultiByteToWideChar and WideCharToMultiByte with the ANSI code page and UTF-8. Two
 * helpers wrap the usual pair of calls, one to measure and one to convert, and the round-trip
 * tests are built on them. Tests of buffer limits, strict decoding and refused arguments call the
 * functions directly, because they need the raw result and GetLastError.
 */
#include "platform/com/CodePage.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Process.h"

using namespace platform;

namespace {

// The first call has no buffer and returns the size needed; the second fills a string of that
// size. The length is passed explicitly, so no terminator is counted. A result of 0, from failure
// or empty input, gives an empty string.
std::u16string ToWide(UINT codePage, const std::string& bytes, DWORD flags = 0) {
    const int needed = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(needed), u'\0');
    if (needed > 0) {
        MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), wide.data(), needed);
    }
    return wide;
}

// Works in the same two steps as ToWide. usedDefault goes to both calls and must stay null for
// CP_UTF8, which refuses it.
std::string ToBytes(UINT codePage, const std::u16string& wide, BOOL* usedDefault = nullptr) {
    const int needed = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, usedDefault);
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    if (needed > 0) {
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), needed, nullptr,
                            usedDefault);
    }
    return bytes;
}

}  // namespace

TEST(CodePageTest, NationalLettersRoundTripThroughTheAnsiCodePage) {
    const std::string bytes = "\xC6\xD8\xC5\xE6\xF8\xE5";
    const std::u16string letters = ToWide(CP_ACP, bytes);
    EXPECT_EQ(letters, u"ÆØÅæøå");
    // Starts as TRUE so that FALSE proves the call wrote it.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(ToBytes(CP_ACP, letters, &usedDefault), bytes);
    EXPECT_EQ(usedDefault, FALSE);
}

TEST(CodePageTest, EveryAnsiByteRoundTrips) {
    std::string all;
    // Starting at 1 leaves out the zero byte, so byte b stands at index b - 1 in the checks below.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string wide = ToWide(CP_ACP, all);
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(wide[0x80 - 1], u'\u20AC');  // the euro sign
    EXPECT_EQ(wide[0x9F - 1], u'\u0178');
    EXPECT_EQ(wide[0x81 - 1], u'\u0081');  // undefined in Windows-1252, kept as a control character
    EXPECT_EQ(ToBytes(CP_ACP, wide), all);
}

TEST(CodePageTest, CharacterOutsideTheAnsiCodePageBecomesDefault) {
    BOOL usedDefault = FALSE;
    // U+1F600 takes two UTF-16 units but is one character, so it becomes one question mark, not
    // two.
    EXPECT_EQ(ToBytes(CP_ACP, u"a\u0100b\U0001F600c", &usedDefault), "a?b?c");
    EXPECT_EQ(usedDefault, TRUE);
    char out[4] = {};
    const char star = '*';
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4E00", 1, out, 4, &star, nullptr), 1);
    EXPECT_EQ(out[0], '*');
}

TEST(CodePageTest, Utf8RoundTripsIncludingSurrogatePairs) {
    const std::u16string text = u"Ærlig kr 12,50 \u20AC \U0001F600";
    const std::string utf8 = ToBytes(CP_UTF8, text);
    // The UTF-8 lengths covered are two bytes for the letter, three for the euro sign and four for
    // the emoji.
    EXPECT_EQ(utf8, "\xC3\x86rlig kr 12,50 \xE2\x82\xAC \xF0\x9F\x98\x80");
    EXPECT_EQ(ToWide(CP_UTF8, utf8), text);
}

TEST(CodePageTest, MalformedUtf8BecomesReplacementOrFailsWhenStrict) {
    struct Case {
        std::string bytes;
        std::u16string expected;
    };
    const Case cases[] = {
        {"a\xFF" "b", u"a\uFFFDb"},            // never valid
        {"\xC3", u"\uFFFD"},                   // cut short
        {"\xE2\x82" "x", u"\uFFFDx"},          // one replacement for the valid prefix
        {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    // Each input is decoded twice: leniently, giving U+FFFD marks, and with MB_ERR_INVALID_CHARS,
    // where the same bytes must fail.
    for (const Case& c : cases) {
        EXPECT_EQ(ToWide(CP_UTF8, c.bytes), c.expected) << c.bytes;
        SetLastError(0);
        OLECHAR out[8];
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                      out, 8),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
    EXPECT_EQ(ToBytes(CP_UTF8, std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // unpaired surrogate
}

TEST(CodePageTest, TerminatorCountsWithMinusOneAndSmallBufferFails) {
    OLECHAR wide[8];
    // With -1 the terminator is converted and counted, so "abc" needs 4 units and a buffer of 3 is
    // too small.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 8), 4);
    EXPECT_EQ(wide[3], 0);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char bytes[2];
    // U+00C6 takes two bytes in UTF-8 and the buffer is given as one.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00C6", 1, bytes, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePageTest, InvalidArgumentsAreRefused) {
    OLECHAR wide[4];
    char bytes[4];
    BOOL used = FALSE;
    // In order: a null source, a zero length, an unsupported code page, a usedDefault pointer with
    // UTF-8, and a negative length other than -1. A braced list is evaluated in order, so the
    // error read below is that of the last call.
    const int results[] = {
        MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 4),
        MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 4),
        MultiByteToWideChar(437, 0, "abc", 3, wide, 4),
        WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 4, nullptr, &used),
        WideCharToMultiByte(CP_ACP, 0, u"a", -2, bytes, 4, nullptr, nullptr),
    };
    for (int result : results) EXPECT_EQ(result, 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
