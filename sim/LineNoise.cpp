/*
 * Damages bytes at random to imitate a bad line. Both directions ask Hit about each byte in turn,
 * and a hit is then flipped, dropped or, on the way out only, accompanied by a stray byte.
 */
#include "sim/LineNoise.h"

namespace sim {

bool LineNoise::Hit() {
    // Zero turns noise off and must leave before the draw, as 0 to m_oneIn - 1 would be no valid
    // range. A value of 1 hits every byte.
    if (m_oneIn == 0) return false;
    if (std::uniform_int_distribution<unsigned>(0, m_oneIn - 1)(m_random) != 0) return false;
    ++m_corrupted;
    return true;
}

unsigned char LineNoise::Flipped(unsigned char byte) {
    // Inverts exactly one bit: drawing 3 turns 0x41 into 0x49.
    return static_cast<unsigned char>(byte ^ (1u << std::uniform_int_distribution<int>(0, 7)(m_random)));
}

std::string LineNoise::Outgoing(const std::string& bytes) {
    if (m_oneIn == 0) return bytes;
    std::string before;
    std::string line;
    for (char c : bytes) {
        if (!Hit()) {
            line += c;
            continue;
        }
        switch (std::uniform_int_distribution<int>(0, 2)(m_random)) {
        case 0: line += static_cast<char>(Flipped(static_cast<unsigned char>(c))); break;
        case 1: break;  // dropped
        default:
            before += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(m_random));
            line += c;
            break;
        }
    }
    // Stray bytes go ahead of everything, wherever the hit fell: X drawn at the B of "ABC" gives
    // "XABC".
    return before + line;
}

std::string LineNoise::Incoming(const unsigned char* bytes, std::size_t count) {
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        if (!Hit()) {
            line += static_cast<char>(bytes[i]);
        } else if (std::uniform_int_distribution<int>(0, 1)(m_random) == 0) {
            line += static_cast<char>(Flipped(bytes[i]));
        }
    }
    return line;
}

}  // namespace sim
