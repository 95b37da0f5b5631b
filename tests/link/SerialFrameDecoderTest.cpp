/*
 * Feeds hand-written byte sequences to SerialFrameDecoder one byte at a time and checks the
 * events, body and state it reports. A frame on the wire is DLE STX (10 02), the body with each
 * DLE doubled, DLE ETX (10 03) and one LRC byte. Apart from the byte-by-byte test, the tests go
 * through Decode, which boils the events down to an Outcome. The decoder is passed in by
 * reference, so its state carries over between calls, which the overflow and reset tests rely on.
 */
#include "link/SerialFrameDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/PtyPeer.h"

namespace {

using Event = SerialFrameDecoder::Event;

// What feeding the bytes found: the frame events in order, with the body of each frame.
struct Outcome {
    std::vector<std::string> frames;  // "ok:<body hex>" or "bad:<body hex>"
    int outside = 0;                  // OutsideFrame and NoStx
    int restarts = 0;
    int errors = 0;                   // BadEscape and Overflow
};

Outcome Decode(SerialFrameDecoder& decoder, const Bytes& wire) {
    Outcome outcome;
    for (std::uint8_t byte : wire) {
        const Event event = decoder.Feed(byte);
        // The body is copied after each byte, but it is used only on the two events that end a
        // frame; before that it may be partial.
        const Bytes body(decoder.Payload(), decoder.Payload() + decoder.PayloadLength());
        switch (event) {
        case Event::FrameComplete: outcome.frames.push_back("ok:" + BytesHex(body)); break;
        case Event::BadLrc: outcome.frames.push_back("bad:" + BytesHex(body)); break;
        case Event::OutsideFrame:
        case Event::NoStx: ++outcome.outside; break;
        case Event::BodyRestarted: ++outcome.restarts; break;
        case Event::BadEscape:
        case Event::Overflow: ++outcome.errors; break;
        default: break;
        }
    }
    return outcome;
}

struct DecodeCase {
    const char* what;
    const char* wire;
    std::vector<std::string> frames;
    int outside;
};

}  // namespace

TEST(SerialFrameDecoderTest, FindsFramesAndWhatLiesAroundThem) {
    // The LRC is the XOR of the undoubled body and the closing DLE ETX, without the opening DLE
    // STX. Body 41 gives 41 ^ 10 ^ 03 = 52; body 10 41 gives 10 ^ 41 ^ 10 ^ 03 = 42, the doubled
    // DLE entering once. The byte after DLE ETX is the LRC whatever its value, so a 10 there opens
    // no frame.
    const DecodeCase cases[] = {
        {"one byte", "10 02 41 10 03 52", {"ok:41"}, 0},
        {"doubled DLE counts once", "10 02 10 10 41 10 03 42", {"ok:10 41"}, 0},
        {"empty message", "10 02 10 03 13", {"ok:"}, 0},
        {"wrong LRC", "10 02 41 10 03 53", {"bad:41"}, 0},
        {"LRC byte DLE is not doubled", "10 02 03 10 03 10", {"ok:03"}, 0},
        {"noise before", "41 42 43 FF 10 02 41 10 03 52", {"ok:41"}, 4},
        {"DLE without STX before", "10 41 10 02 41 10 03 52", {"ok:41"}, 1},
        {"one DLE of noise right before the frame", "10 10 02 41 10 03 52", {"ok:41"}, 0},
        {"two DLEs of noise", "10 10 10 02 41 10 03 52", {"ok:41"}, 0},
        {"DLE and garbage", "10 7F 10 10 02 41 10 03 52", {"ok:41"}, 1},
        {"two frames in a row", "10 02 41 10 03 52 10 02 42 10 03 51", {"ok:41", "ok:42"}, 0},
        {"DLE STX alone is nothing", "10 02", {}, 0},
    };
    for (const DecodeCase& c : cases) {
        SerialFrameDecoder decoder;
        const Outcome outcome = Decode(decoder, HexBytes(c.wire));
        EXPECT_EQ(outcome.frames, c.frames) << c.what;
        // In 10 7F 10 10 02 only the 7F counts as outside; a repeated DLE just keeps the decoder
        // waiting for STX.
        EXPECT_EQ(outcome.outside, c.outside) << c.what;
    }
}

TEST(SerialFrameDecoderTest, DleStxInsideTheBodyStartsTheBodyAgain) {
    SerialFrameDecoder decoder;
    // The restart drops 41 from the LRC as well as from the body: 42 ^ 10 ^ 03 = 51. With 41 still
    // included the sum would be 10 and the frame would come out as bad.
    const Outcome outcome = Decode(decoder, HexBytes("10 02 41 10 02 42 10 03 51"));
    EXPECT_EQ(outcome.frames, std::vector<std::string>{"ok:42"});
    EXPECT_EQ(outcome.restarts, 1);
}

TEST(SerialFrameDecoderTest, DleFollowedByAnOrdinaryByteGivesTheFrameUp) {
    SerialFrameDecoder decoder;
    // The second 41 follows a single DLE, which ends the first frame. Its leftover 10 03 52 must
    // yield no frame before the next 10 02.
    const Outcome outcome = Decode(decoder, HexBytes("10 02 41 10 41 10 03 52 10 02 42 10 03 51"));
    EXPECT_EQ(outcome.errors, 1);
    EXPECT_EQ(outcome.frames, std::vector<std::string>{"ok:42"});
}

TEST(SerialFrameDecoderTest, StateAndBodyCanBeFollowedByteByByte) {
    SerialFrameDecoder decoder;
    using State = SerialFrameDecoder::State;
    const struct {
        std::uint8_t byte;
        Event event;
        State state;
        // Grows on the second DLE of a pair, not the first, and keeps its value after the frame
        // completes.
        std::size_t length;
    } steps[] = {
        {0x10, Event::FrameDle, State::FirstStx, 0},  {0x02, Event::FrameOpened, State::Data, 0},
        {0x41, Event::InFrame, State::Data, 1},       {0x10, Event::InFrame, State::DleInData, 1},
        {0x10, Event::InFrame, State::Data, 2},       {0x10, Event::InFrame, State::DleInData, 2},
        {0x03, Event::InFrame, State::Lrc, 2},        {0x42, Event::FrameComplete, State::Idle, 2},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(decoder.Feed(step.byte), step.event) << int(step.byte);
        EXPECT_EQ(decoder.CurrentState(), step.state);
        EXPECT_EQ(decoder.PayloadLength(), step.length);
    }
    EXPECT_EQ(decoder.ReceivedLrc(), 0x42);
    EXPECT_EQ(decoder.Payload()[1], 0x10);
}

TEST(SerialFrameDecoderTest, BodyLongerThanItsCapacityIsAnOverflowAndDecodingGoesOn) {
    SerialFrameDecoder decoder;
    decoder.Feed(0x10);
    decoder.Feed(0x02);
    Event last = Event::InFrame;
    std::size_t fed = 0;
    // The extra 10 only bounds the loop, should Overflow never be reported.
    while (last == Event::InFrame && fed < SerialFrameDecoder::kMaxPayload + 10) {
        last = decoder.Feed(0x41);
        ++fed;
    }
    EXPECT_EQ(last, Event::Overflow);
    EXPECT_EQ(fed, SerialFrameDecoder::kMaxPayload + 1);
    EXPECT_EQ(decoder.CurrentState(), SerialFrameDecoder::State::Idle);
    // 10 03 52 is the tail of the overlong frame and has to pass without producing a frame.
    const Outcome outcome = Decode(decoder, HexBytes("10 03 52 10 02 41 10 03 52"));
    EXPECT_EQ(outcome.frames, std::vector<std::string>{"ok:41"});
}

TEST(SerialFrameDecoderTest, ResetDropsAFrameHalfway) {
    SerialFrameDecoder decoder;
    Decode(decoder, HexBytes("10 02 41 42"));
    decoder.Reset();
    EXPECT_EQ(decoder.CurrentState(), SerialFrameDecoder::State::Idle);
    EXPECT_EQ(decoder.PayloadLength(), 0u);
    // Without the reset, 10 03 would close the body 41 42 and add a "bad" entry, as its LRC would
    // be 10, not 52.
    EXPECT_EQ(Decode(decoder, HexBytes("10 03 52 10 02 41 10 03 52")).frames, std::vector<std::string>{"ok:41"});
}
