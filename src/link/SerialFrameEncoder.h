// Framing of one message for the serial link: DLE STX, the body with every 0x10 doubled,
// DLE ETX and the LRC of the body and the closing DLE ETX. Pure; the serial link calls it on
// the controller thread when a message is handed to it.
#pragma once

#include <cstddef>

namespace SerialFrameEncoder {

// DLE STX before the body, DLE ETX and the LRC after it.
constexpr std::size_t kFrameOverhead = 5;

// The length of the frame for the body.
std::size_t FrameLength(const unsigned char* body, std::size_t length);
// Writes the frame into `frame` and returns its length; 0, with nothing written, when it
// needs more than `capacity` bytes.
std::size_t Encode(const unsigned char* body, std::size_t length, unsigned char* frame, std::size_t capacity);

}  // namespace SerialFrameEncoder
