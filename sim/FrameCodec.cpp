/*
 * Builds one complete frame in a string. Encode wraps the body and takes the final byte from Lrc;
 * the wrong-LRC variant alters that byte alone, so a receiver still finds the end of the frame.
 */
#include "sim/FrameCodec.h"

namespace sim {

unsigned char FrameCodec::Lrc(const std::string& body) {
    unsigned char lrc = 0;
    for (char c : body) lrc ^= static_cast<unsigned char>(c);
    // Body 0x41 gives 0x41 ^ 0x10 ^ 0x03 = 0x52, so its frame is 10 02 41 10 03 52.
    return static_cast<unsigned char>(lrc ^ DLE ^ ETX);
}

std::string FrameCodec::Encode(const std::string& body) {
    std::string frame;
    frame.reserve(body.size() + 8);
    frame += static_cast<char>(DLE);
    frame += static_cast<char>(STX);
    for (char c : body) {
        frame += c;
        if (static_cast<unsigned char>(c) == DLE) frame += c;
    }
    frame += static_cast<char>(DLE);
    frame += static_cast<char>(ETX);
    frame += static_cast<char>(Lrc(body));
    return frame;
}

std::string FrameCodec::EncodeWithWrongLrc(const std::string& body) {
    std::string frame = Encode(body);
    frame.back() = static_cast<char>(static_cast<unsigned char>(frame.back()) ^ 0xFF);
    return frame;
}

}  // namespace sim
