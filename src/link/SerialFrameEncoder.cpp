/*
 * Measures the whole frame before writing any of it, so the writing loop needs no bounds checks of
 * its own.
 */
#include "link/SerialFrameEncoder.h"

namespace SerialFrameEncoder {
namespace {

constexpr unsigned char STX = 0x02;
constexpr unsigned char ETX = 0x03;
constexpr unsigned char DLE = 0x10;

}  // namespace

std::size_t FrameLength(const unsigned char* body, std::size_t length) {
    std::size_t frameLength = length + kFrameOverhead;
    for (std::size_t i = 0; i < length; ++i) {
        if (body[i] == DLE) ++frameLength;
    }
    return frameLength;
}

std::size_t Encode(const unsigned char* body, std::size_t length, unsigned char* frame, std::size_t capacity) {
    if (FrameLength(body, length) > capacity) return 0;
    std::size_t n = 0;
    unsigned char lrc = 0;
    frame[n++] = DLE;
    frame[n++] = STX;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = body[i];
        frame[n++] = byte;
        if (byte == DLE) frame[n++] = DLE;
        // A doubled DLE enters the LRC once, as the decoder counts it: body 10 41 (hex) gives
        // 10^41^10^03 = 42 and goes out as 10 02 10 10 41 10 03 42.
        lrc ^= byte;
    }
    frame[n++] = DLE;
    frame[n++] = ETX;
    lrc ^= DLE;
    lrc ^= ETX;
    frame[n++] = lrc;
    return n;
}

}  // namespace SerialFrameEncoder
