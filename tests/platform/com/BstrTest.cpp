/*
 * Checks the length-prefixed strings: null input, embedded zeros, empty and blank strings, odd
 * byte counts and failed allocations. Each test allocates a string, compares the stored length and
 * contents, and frees it.
 */
#include "platform/com/Bstr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/Syscall.h"

using namespace platform;

TEST(BstrTest, NullStringHasLengthZeroAndFreesQuietly) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

TEST(BstrTest, LengthsCountCharactersAndBytesWithEmbeddedZeros) {
    // The zero in second place would end an ordinary string. The stored length still gives 4
    // characters, or 8 bytes at 2 bytes each.
    const OLECHAR text[] = {u'A', 0, u'B', u'C'};
    BSTR copy = SysAllocStringLen(text, 4);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SysStringLen(copy), 4u);
    EXPECT_EQ(SysStringByteLen(copy), 8u);
    EXPECT_EQ(std::memcmp(copy, text, sizeof text), 0);
    EXPECT_EQ(copy[4], 0);  // terminated after the length
    SysFreeString(copy);

    BSTR plain = SysAllocString(OLESTR("Kasse"));
    EXPECT_EQ(SysStringLen(plain), 5u);
    SysFreeString(plain);
}

TEST(BstrTest, EmptyAndZeroFilledStringsAreNotNull) {
    BSTR empty = SysAllocStringLen(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);

    BSTR blank = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 3u);
    EXPECT_EQ(blank[0], 0);
    EXPECT_EQ(blank[2], 0);
    SysFreeString(blank);
}

TEST(BstrTest, ByteLengthStringKeepsOddByteCount) {
    BSTR bytes = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    // Three bytes hold one whole 2-byte character; the odd byte is dropped from this count but
    // kept in the data.
    EXPECT_EQ(SysStringLen(bytes), 1u);
    EXPECT_EQ(std::memcmp(bytes, "abc", 3), 0);
    EXPECT_EQ(reinterpret_cast<const char*>(bytes)[3], '\0');
    SysFreeString(bytes);
}

TEST(BstrTest, FailedAllocationAndHugeLengthGiveNull) {
    sys::FailCall(sys::Call::Calloc, 1, ENOMEM);
    EXPECT_EQ(SysAllocString(OLESTR("x")), nullptr);
    sys::ResetFaults();
    // Doubled and with 2 bytes for the terminator, this length would wrap to 0 in 32 bits, so it
    // must be refused rather than allocated too small.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFF0u), nullptr);
}
