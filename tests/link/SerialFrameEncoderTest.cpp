/*
 * Checks the framing against fixed hex frames, against a buffer that is too small, and by a round
 * trip through SerialFrameDecoder. Encode writes into the caller's buffer and returns the frame's
 * length, or 0 when it does not fit.
 */
#include "link/SerialFrameEncoder.h"

#include <gtest/gtest.h>

#include "common/PtyPeer.h"
#include "link/SerialFrameDecoder.h"

namespace {

// A frame larger than the capacity comes back empty, since the buffer is cut to the returned
// length.
Bytes Encoded(const Bytes& body, std::size_t capacity = 64) {
    Bytes frame(capacity);
    const std::size_t length = SerialFrameEncoder::Encode(body.data(), body.size(), frame.data(), frame.size());
    frame.resize(length);
    return frame;
}

}  // namespace

TEST(SerialFrameEncoderTest, FramesTheBodyWithDoubledDleAndTheLrc) {
    const struct {
        const char* body;
        const char* frame;
    } cases[] = {
        {"41", "10 02 41 10 03 52"},
        {"10 41", "10 02 10 10 41 10 03 42"},
        {"", "10 02 10 03 13"},
        {"10 10", "10 02 10 10 10 10 10 03 13"},
        {"03", "10 02 03 10 03 10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BytesHex(Encoded(HexBytes(c.body))), c.frame) << c.body;
        const Bytes body = HexBytes(c.body);
        EXPECT_EQ(SerialFrameEncoder::FrameLength(body.data(), body.size()), HexBytes(c.frame).size()) << c.body;
    }
}

TEST(SerialFrameEncoderTest, FrameThatDoesNotFitIsNotWritten) {
    const Bytes body = HexBytes("10 41");  // needs 8 bytes
    // The EE filling would reveal a partly written frame.
    Bytes frame(7, 0xEE);
    EXPECT_EQ(SerialFrameEncoder::Encode(body.data(), body.size(), frame.data(), frame.size()), 0u);
    EXPECT_EQ(frame, Bytes(7, 0xEE));
    EXPECT_EQ(Encoded(body, 8).size(), 8u);
}

TEST(SerialFrameEncoderTest, EveryBodyDecodesBackToItself) {
    for (int seed = 0; seed < 200; ++seed) {
        Bytes body;
        // Lengths run from 0 to 36, with a DLE at least at every fifth position: for seed 1 the
        // first is i = 2, as 131 + 34 = 165.
        for (int i = 0; i < seed % 37; ++i) body.push_back(static_cast<std::uint8_t>((seed * 131 + i * 17) % 5 == 0 ? 0x10 : (seed + i * 7) & 0xFF));
        const Bytes frame = Encoded(body, 128);
        SerialFrameDecoder decoder;
        // Stays InFrame if Encode returns no bytes, so an empty frame fails the test.
        SerialFrameDecoder::Event last = SerialFrameDecoder::Event::InFrame;
        for (std::uint8_t byte : frame) last = decoder.Feed(byte);
        ASSERT_EQ(last, SerialFrameDecoder::Event::FrameComplete) << BytesHex(frame);
        EXPECT_EQ(Bytes(decoder.Payload(), decoder.Payload() + decoder.PayloadLength()), body);
    }
}
