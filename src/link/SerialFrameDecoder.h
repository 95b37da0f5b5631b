// The grammar of a serial link frame, DLE STX, the body with every 0x10 doubled, DLE ETX and
// the LRC, as a pure state machine: fed one byte at a time, it says what that byte did and
// keeps the body assembled so far. No port, clock or trace: the serial receiver drives it
// on the comm thread, and anything that walks recorded frames may drive its own copy.
#pragma once

#include <cstddef>

class SerialFrameDecoder {
public:
    static constexpr unsigned char STX = 0x02;
    static constexpr unsigned char ETX = 0x03;
    static constexpr unsigned char DLE = 0x10;
    // The largest body it assembles; a longer one is given up as an overflow.
    static constexpr std::size_t kMaxPayload = 4096;

    enum class State {
        Idle,         // waiting for the DLE that opens a frame
        FirstStx,     // DLE seen, waiting for STX
        Data,         // inside the body
        DleInData,    // a DLE was seen inside the body
        Lrc,          // DLE ETX seen; the next byte is the LRC
    };

    enum class Event {
        InFrame,       // the byte belongs to the frame being assembled
        FrameOpened,   // the STX after an opening DLE: the body starts
        FrameDle,      // a DLE that may open a frame; a frame opened by the DLE before it is dropped
        OutsideFrame,  // a byte outside any frame, skipped
        NoStx,         // the byte after an opening DLE was not STX: back to Idle
        BodyRestarted, // DLE STX inside the body: the body so far is dropped
        BadEscape,     // DLE followed by anything but DLE, ETX or STX: the frame is given up
        Overflow,      // the body grew past kMaxPayload: the frame is given up
        FrameComplete, // the LRC matched: Payload() is the body
        BadLrc,        // the LRC differed: Payload() is the body as received
    };

    // Back to Idle with an empty body.
    void Reset();
    Event Feed(unsigned char byte);

    State CurrentState() const { return m_state; }
    // The body assembled since the frame opened, or of the frame that just ended.
    const unsigned char* Payload() const { return m_payload; }
    std::size_t PayloadLength() const { return m_length; }
    // The LRC of the body so far, with DLE ETX added once the frame is closed.
    unsigned char RunningLrc() const { return m_lrc; }
    // The LRC byte the frame carried; meaningful after FrameComplete or BadLrc.
    unsigned char ReceivedLrc() const { return m_receivedLrc; }

private:
    bool Append(unsigned char byte);

    State m_state = State::Idle;
    // Read only up to m_length, so left unset: a decoder made for one walk over a trace line
    // does not clear 4 KiB first.
    unsigned char m_payload[kMaxPayload];
    std::size_t m_length = 0;
    unsigned char m_lrc = 0;
    unsigned char m_receivedLrc = 0;
};

// Inline: a walk over a trace line calls Feed once per byte, and out of line the call
// costs as much as the work.
inline bool SerialFrameDecoder::Append(unsigned char byte) {
    if (m_length >= kMaxPayload) {
        m_state = State::Idle;
        return false;
    }
    m_payload[m_length++] = byte;
    m_lrc ^= byte;
    return true;
}

inline SerialFrameDecoder::Event SerialFrameDecoder::Feed(unsigned char byte) {
    switch (m_state) {
    case State::Idle:
    case State::FirstStx:
        if (byte == DLE) {
            // A DLE right after the opening DLE may itself be the frame's start: a stray DLE
            // of line noise must not cost the frame behind it.
            m_state = State::FirstStx;
            m_length = 0;
            m_lrc = 0;
            return Event::FrameDle;
        }
        if (m_state == State::Idle) return Event::OutsideFrame;
        if (byte == STX) {
            m_state = State::Data;
            return Event::FrameOpened;
        }
        m_state = State::Idle;
        return Event::NoStx;
    case State::Data:
        if (byte == DLE) {
            m_state = State::DleInData;
            return Event::InFrame;
        }
        return Append(byte) ? Event::InFrame : Event::Overflow;
    case State::DleInData:
        if (byte == DLE) {
            m_state = State::Data;
            return Append(DLE) ? Event::InFrame : Event::Overflow;
        }
        if (byte == ETX) {
            m_state = State::Lrc;
            return Event::InFrame;
        }
        if (byte == STX) {
            m_state = State::Data;
            m_length = 0;
            m_lrc = 0;
            return Event::BodyRestarted;
        }
        m_state = State::Idle;
        return Event::BadEscape;
    case State::Lrc:
        m_lrc ^= DLE;
        m_lrc ^= ETX;
        m_receivedLrc = byte;
        m_state = State::Idle;
        return m_lrc == byte ? Event::FrameComplete : Event::BadLrc;
    }
    return Event::OutsideFrame;
}
