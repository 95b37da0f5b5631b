// Serial frame format of the terminal line: DLE STX, body with every DLE doubled,
// DLE ETX, then the LRC byte. Pure functions used by the serial channel's line thread
// and by tests that play the cash register side by hand.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr unsigned char STX = 0x02;
constexpr unsigned char ETX = 0x03;
constexpr unsigned char EOT = 0x04;
constexpr unsigned char ACK = 0x06;
constexpr unsigned char DLE = 0x10;
constexpr unsigned char NAK = 0x15;
constexpr unsigned char FS = 0x1C;

class FrameCodec {
public:
    // XOR of every body byte once, then of the closing DLE and ETX.
    static unsigned char Lrc(const std::string& body);
    static std::string Encode(const std::string& body);
    // The same frame with its LRC byte flipped, for the wrong-LRC fault.
    static std::string EncodeWithWrongLrc(const std::string& body);
};

}  // namespace sim
