#include "link/SerialFrameDecoder.h"

void SerialFrameDecoder::Reset() {
    m_state = State::Idle;
    m_length = 0;
    m_lrc = 0;
    m_receivedLrc = 0;
}

bool SerialFrameDecoder::Append(unsigned char byte) {
    if (m_length >= kMaxPayload) {
        m_state = State::Idle;
        return false;
    }
    m_payload[m_length++] = byte;
    m_lrc ^= byte;
    return true;
}

SerialFrameDecoder::Event SerialFrameDecoder::Feed(unsigned char byte) {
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
