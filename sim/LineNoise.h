// Noise on the simulated serial line, at a set rate: of every N bytes that cross the line
// in either direction one, chosen at random from a seed, is corrupted: a bit flipped, the
// byte dropped, or (for bytes the terminal sends) a random byte put on the line before the
// write it belongs to, between frames. Used by the serial channel's line thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace sim {

class LineNoise {
public:
    // oneIn 0: no noise.
    LineNoise(unsigned oneIn, std::uint32_t seed) : m_oneIn(oneIn), m_random(seed) {}

    bool On() const { return m_oneIn != 0; }
    // What reaches the cash register of the bytes the terminal writes.
    std::string Outgoing(const std::string& bytes);
    // What reaches the terminal of the bytes the cash register wrote.
    std::string Incoming(const unsigned char* bytes, std::size_t count);
    // Bytes corrupted so far.
    std::size_t Corrupted() const { return m_corrupted; }

private:
    bool Hit();
    unsigned char Flipped(unsigned char byte);

    const unsigned m_oneIn;
    std::mt19937 m_random;
    std::size_t m_corrupted = 0;
};

}  // namespace sim
