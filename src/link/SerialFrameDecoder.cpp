/*
 * Abandons any frame in progress; old payload bytes stay, hidden by the zero length.
 */
#include "link/SerialFrameDecoder.h"

void SerialFrameDecoder::Reset() {
    m_state = State::Idle;
    m_length = 0;
    m_lrc = 0;
    m_receivedLrc = 0;
}
