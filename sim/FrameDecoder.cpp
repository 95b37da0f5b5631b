/*
 * Recognises serial frames one byte at a time and uses the same recogniser to judge line noise.
 * Feed moves through the states from DLE STX to the LRC byte, collecting the undoubled body and a
 * running XOR side by side. SpoiledPastLrc runs two separate decoders, one over the bytes as sent
 * and one over the bytes as heard, and compares the bodies they yield.
 */
#include "sim/FrameDecoder.h"

#include "sim/FrameCodec.h"

namespace sim {

void FrameDecoder::Reset() {
    m_state = State::Idle;
    m_body.clear();
    m_running = 0;
}

// Cases that break out of the switch hand the byte to the append at the bottom; those that return
// have consumed it as framing.
FrameDecoder::Result FrameDecoder::Feed(unsigned char byte) {
    switch (m_state) {
    case State::Idle:
        if (byte == DLE) {
            m_state = State::FirstStx;
            return Result::None;
        }
        if (byte == ACK || byte == NAK || byte == EOT) {
            m_handshake = byte;
            return Result::Handshake;
        }
        return Result::Noise;
    case State::FirstStx:
        if (byte == STX) {
            m_body.clear();
            m_running = 0;
            m_state = State::Data;
            return Result::None;
        }
        m_state = State::Idle;
        return Result::Noise;
    case State::Data:
        if (byte == DLE) {
            m_state = State::DleInData;
            return Result::None;
        }
        break;
    case State::DleInData:
        if (byte == DLE) {
            // A doubled DLE is stored and XORed once, which matches how the sender computes the
            // LRC.
            m_state = State::Data;
            break;
        }
        if (byte == ETX) {
            m_state = State::Lrc;
            return Result::None;
        }
        // DLE STX inside a frame starts a new one, dropping the partial body.
        if (byte == STX) {
            m_body.clear();
            m_running = 0;
            m_state = State::Data;
            return Result::None;
        }
        Reset();
        return Result::Noise;
    case State::Lrc: {
        // For body "A" the running XOR is 0x41, so 0x41 ^ 0x10 ^ 0x03 = 0x52 is expected. The body
        // stays readable until the next DLE STX clears it.
        const unsigned char expected = static_cast<unsigned char>(m_running ^ DLE ^ ETX);
        m_state = State::Idle;
        return byte == expected ? Result::Frame : Result::BadLrc;
    }
    }
    // A body of exactly 4096 bytes still passes; one byte more abandons the frame.
    if (m_body.size() >= kMaxBody) {
        Reset();
        return Result::Noise;
    }
    m_body += static_cast<char>(byte);
    m_running ^= byte;
    return Result::None;
}

bool SpoiledPastLrc(const std::string& sent, const std::string& heard) {
    FrameDecoder original;
    std::string body;
    for (char c : sent) {
        if (original.Feed(static_cast<unsigned char>(c)) == FrameDecoder::Result::Frame) body = original.Body();
    }
    FrameDecoder receiver;
    for (char c : heard) {
        if (receiver.Feed(static_cast<unsigned char>(c)) == FrameDecoder::Result::Frame && receiver.Body() != body)
            return true;
    }
    return false;
}

}  // namespace sim
