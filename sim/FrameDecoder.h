// Byte-by-byte assembler of serial frames for the terminal side of the line. The
// serial channel's line thread feeds it every byte it reads; outside a frame the
// single handshake bytes (ACK, NAK, EOT) are reported as such, inside a frame they
// are data. Not shared between threads.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

class FrameDecoder {
public:
    enum class Result {
        None,        // byte absorbed, nothing complete yet
        Frame,       // a frame with a matching LRC: Body() holds it
        BadLrc,      // a complete frame whose LRC did not match
        Handshake,   // a single ACK, NAK or EOT outside a frame: HandshakeByte()
        Noise        // a byte outside any frame that means nothing
    };

    // Bodies longer than this are abandoned, so a peer that never closes a frame
    // cannot grow the buffer without bound.
    static constexpr std::size_t kMaxBody = 4096;

    Result Feed(unsigned char byte);
    const std::string& Body() const { return m_body; }
    unsigned char HandshakeByte() const { return m_handshake; }
    bool InsideFrame() const { return m_state != State::Idle; }
    void Reset();

private:
    enum class State { Idle, FirstStx, Data, DleInData, Lrc };
    State m_state = State::Idle;
    std::string m_body;
    unsigned char m_running = 0;
    unsigned char m_handshake = 0;
};

// Whether `heard` holds a frame whose LRC matches and whose body is not the one `sent`
// holds: the line spoiled it past what the LRC can see (two equal bytes lost, the same bit
// flipped in two bytes), and a receiver takes another message for the one sent.
bool SpoiledPastLrc(const std::string& sent, const std::string& heard);

}  // namespace sim
