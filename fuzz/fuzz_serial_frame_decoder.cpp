// Fuzz target: the serial frame decoder fed the input directly, byte by byte, with no port.
// It must never hold a body longer than its capacity, its state must agree with each event,
// and every frame it accepts must encode back to a frame that decodes to the same body.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "link/SerialFrameDecoder.h"
#include "link/SerialFrameEncoder.h"

namespace {

using Event = SerialFrameDecoder::Event;
using State = SerialFrameDecoder::State;

// Encodes a decoded body and feeds the frame to a second decoder, so the caller's decoder, which
// owns the memory behind `body`, stays unchanged until the comparison.
void CheckRoundTrip(const unsigned char* body, std::size_t length) {
    // Leaves room for two frame bytes per body byte plus the fixed overhead: a body of 10 bytes
    // gets 20 and the overhead.
    std::vector<unsigned char> frame(2 * length + SerialFrameEncoder::kFrameOverhead);
    const std::size_t framed = SerialFrameEncoder::Encode(body, length, frame.data(), frame.size());
    fuzz::Expect(framed == SerialFrameEncoder::FrameLength(body, length), "encoded length as announced");
    SerialFrameDecoder again;
    // Starts as a value that is not a success, so an encoder that returned length 0 would skip the
    // loop and fail the check after it.
    Event last = Event::InFrame;
    for (std::size_t i = 0; i < framed; ++i) {
        last = again.Feed(frame[i]);
        // With a frame of 8 bytes, only the byte at index 7 may give either of these two events.
        fuzz::Expect(i + 1 == framed || (last != Event::FrameComplete && last != Event::BadLrc),
                     "an encoded frame ends only at its LRC");
    }
    fuzz::Expect(last == Event::FrameComplete, "an encoded frame decodes");
    // The lengths are compared first, so memcmp never reads beyond the decoded body.
    fuzz::Expect(again.PayloadLength() == length && std::memcmp(again.Payload(), body, length) == 0,
                 "an encoded frame decodes to its body");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SerialFrameDecoder decoder;
    for (std::size_t i = 0; i < size; ++i) {
        const Event event = decoder.Feed(data[i]);
        // Checked after every byte and ahead of the switch, so the length is known to be in range
        // before the round trip uses it.
        fuzz::Expect(decoder.PayloadLength() <= SerialFrameDecoder::kMaxPayload, "body within its capacity");
        switch (event) {
        case Event::FrameComplete:
            fuzz::Expect(decoder.ReceivedLrc() == decoder.RunningLrc(), "a complete frame's LRC matched");
            CheckRoundTrip(decoder.Payload(), decoder.PayloadLength());
            // A completed frame must leave the decoder in Idle just as a failed one does, so it
            // shares the check below.
            [[fallthrough]];
        case Event::BadLrc:
        case Event::OutsideFrame:
        case Event::NoStx:
        case Event::BadEscape:
        case Event::Overflow:
            fuzz::Expect(decoder.CurrentState() == State::Idle, "back to Idle after the frame ended");
            break;
        case Event::FrameDle:
            // The length must already be 0 here: after a complete frame of 5 bytes, the next
            // opening DLE may not leave the old 5 standing.
            fuzz::Expect(decoder.CurrentState() == State::FirstStx && decoder.PayloadLength() == 0,
                         "an opening DLE waits for STX with an empty body");
            break;
        case Event::FrameOpened:
        case Event::BodyRestarted:
            // For a restart this means that the bytes collected so far are dropped and not joined
            // to the new body.
            fuzz::Expect(decoder.CurrentState() == State::Data && decoder.PayloadLength() == 0,
                         "a body starts empty");
            break;
        case Event::InFrame:
            fuzz::Expect(decoder.CurrentState() != State::Idle && decoder.CurrentState() != State::FirstStx,
                         "a byte of a frame leaves the decoder inside the frame");
            break;
        }
    }
    return 0;
}
