/*
 * Pins the exact bytes the frame encoder produces, comparing them as hex text so that a failure is
 * readable, and checks that the deliberately damaged variant differs from a good frame in its
 * checksum alone.
 */
#include "sim/FrameCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up from giving a negative index into the digits.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(FrameCodecTest, EncodesWithDleDoublingAndLrcOverTheUndoubledBody) {
    // The LRC is the XOR of the body, DLE and ETX: for "A", 41 ^ 10 ^ 03 = 52. A DLE in the body
    // is sent twice but counted once.
    const struct {
        std::string body;
        const char* frame;
    } cases[] = {
        {"A", "10 02 41 10 03 52"},
        {std::string("\x10" "A", 2), "10 02 10 10 41 10 03 42"},
        {"", "10 02 10 03 13"},
        {std::string("\x10\x10", 2), "10 02 10 10 10 10 10 03 13"},
        {"[00]", "10 02 5b 30 30 5d 10 03 15"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(sim::FrameCodec::Encode(c.body)), c.frame) << Hex(c.body);
}

TEST(FrameCodecTest, WrongLrcChangesOnlyTheLastByte) {
    const std::string good = sim::FrameCodec::Encode("A");
    const std::string bad = sim::FrameCodec::EncodeWithWrongLrc("A");
    ASSERT_EQ(good.size(), bad.size());
    EXPECT_EQ(good.substr(0, good.size() - 1), bad.substr(0, bad.size() - 1));
    EXPECT_NE(good.back(), bad.back());
}

}  // namespace
