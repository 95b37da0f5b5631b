#include "sim/FrameDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/FrameCodec.h"

namespace {

using R = sim::FrameDecoder::Result;

struct Outcome {
    std::vector<R> results;  // every result other than None, in order
    std::string lastBody;
};

// Runs the bytes through a fresh decoder and takes the body only when a Frame result arrives, so
// lastBody stays empty if the stream yields only errors.
Outcome FeedAll(const std::string& bytes) {
    sim::FrameDecoder d;
    Outcome o;
    for (unsigned char b : bytes) {
        const R r = d.Feed(b);
        if (r == R::None) continue;
        o.results.push_back(r);
        if (r == R::Frame) o.lastBody = d.Body();
    }
    return o;
}

TEST(FrameDecoderTest, DecodesFramesAndRejectsWrongLrc) {
    // In the restart case the LRC covers only "B": 42 ^ 10 ^ 03 = 51. The three stray bytes 41 10
    // 41 yield two Noise results.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<R> results;
        std::string body;
    } cases[] = {
        {"one byte", "\x10\x02\x41\x10\x03\x52", {R::Frame}, "A"},
        {"doubled DLE", std::string("\x10\x02\x10\x10\x41\x10\x03\x42", 8), {R::Frame}, std::string("\x10\x41", 2)},
        {"empty body", "\x10\x02\x10\x03\x13", {R::Frame}, ""},
        {"wrong LRC", "\x10\x02\x41\x10\x03\x53", {R::BadLrc}, ""},
        {"inner DLE STX restarts", "\x10\x02\x41\x10\x02\x42\x10\x03\x51", {R::Frame}, "B"},
        {"noise before the frame", "\x41\x10\x41\x10\x02\x41\x10\x03\x52", {R::Noise, R::Noise, R::Frame}, "A"},
        {"DLE then junk abandons", "\x10\x02\x41\x10\x41", {R::Noise}, ""},
    };
    for (const auto& c : cases) {
        const Outcome o = FeedAll(c.bytes);
        EXPECT_EQ(o.results, c.results) << c.name;
        EXPECT_EQ(o.lastBody, c.body) << c.name;
    }
}

TEST(FrameDecoderTest, HandshakeBytesCountOnlyOutsideAFrame) {
    sim::FrameDecoder d;
    EXPECT_EQ(d.Feed(sim::ACK), R::Handshake);
    EXPECT_EQ(d.HandshakeByte(), sim::ACK);
    // The body consists of the ACK, NAK and EOT values. The loop stops at the first result, so one
    // of them reported as a handshake would show up in place of Frame.
    const std::string frame = sim::FrameCodec::Encode(std::string("\x06\x15\x04", 3));
    R last = R::None;
    for (unsigned char b : frame) {
        last = d.Feed(b);
        if (last != R::None) break;
    }
    EXPECT_EQ(last, R::Frame);
    EXPECT_EQ(d.Body(), std::string("\x06\x15\x04", 3));
    EXPECT_EQ(d.Feed(sim::EOT), R::Handshake);
}

TEST(FrameDecoderTest, BodyThatNeverEndsIsAbandonedAtTheBound) {
    sim::FrameDecoder d;
    d.Feed(sim::DLE);
    d.Feed(sim::STX);
    R r = R::None;
    // Feeds at most kMaxBody + 1 bytes, so the decoder has to give up no later than the first byte
    // past the bound.
    for (std::size_t i = 0; i <= sim::FrameDecoder::kMaxBody && r == R::None; ++i) r = d.Feed('x');
    EXPECT_EQ(r, R::Noise);
    EXPECT_FALSE(d.InsideFrame());
}

}  // namespace

// The cases of a noisy line: spoiled frames the LRC catches, and the ones it cannot.
TEST(FrameDecoderTest, SpoiledPastLrcOnlyWhenAnotherBodyPassesTheCheck) {
    const std::string sent = sim::FrameCodec::Encode("RECON 007803654321 2");
    std::string flippedTwice = sent;
    flippedTwice[4] ^= 0x20;  // body bytes 2 and 5, the same bit
    flippedTwice[7] ^= 0x20;
    std::string flippedAndDropped = sent;  // a '6' made 0x16, a space (0x20) lost
    flippedAndDropped[14] ^= 0x20;
    flippedAndDropped.erase(7, 1);
    std::string flippedOnce = sent;
    flippedOnce[4] ^= 0x01;
    std::string dropped = sent;
    dropped.erase(5, 1);
    const struct {
        const char* what;
        std::string heard;
        bool spoiled;
    } cases[] = {
        {"as sent", sent, false},
        {"noise before the frame", std::string("\x42\x00", 2) + sent, false},
        {"one bit flipped", flippedOnce, false},
        {"one byte lost", dropped, false},
        {"the same bit flipped in two bytes", flippedTwice, true},
        {"a flip and a lost byte that cancel", flippedAndDropped, true},
    };
    for (const auto& c : cases) EXPECT_EQ(sim::SpoiledPastLrc(sent, c.heard), c.spoiled) << c.what;
}
