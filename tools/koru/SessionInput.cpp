/*
 * Cuts a byte stream into queued lines: ReadAvailable hands each chunk to Feed, which gathers
 * bytes in m_partial and lets Complete queue an entry at each newline for Next to take in order. A
 * line split over several reads waits in m_partial, and m_discarding carries an overlong one
 * across chunks.
 */
#include "SessionInput.h"

#include <unistd.h>

#include <cerrno>

bool SessionInput::ReadAvailable() {
    char chunk[4096];
    // Repeats only a read that a signal interrupted; after one successful read it returns, since
    // another could block.
    for (;;) {
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got > 0) {
            Feed(chunk, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        FeedEnd();
        return false;
    }
}

void SessionInput::Complete(Take take) {
    if (take == Take::Line && !m_partial.empty() && m_partial.back() == '\r') m_partial.pop_back();
    m_lines.push_back({take, take == Take::Line ? m_partial : std::string()});
    m_partial.clear();
}

void SessionInput::Feed(const char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            Complete(m_discarding ? Take::TooLong : Take::Line);
            m_discarding = false;
        } else if (!m_discarding) {
            m_partial += c;
            // Exactly 65536 bytes still fit, a trailing CR included.
            if (m_partial.size() > MAX_LINE) {
                m_partial.clear();
                m_discarding = true;
            }
        }
    }
}

void SessionInput::FeedEnd() {
    if (m_ended) return;
    m_ended = true;
    if (m_discarding) {
        Complete(Take::TooLong);
    } else if (!m_partial.empty()) {
        Complete(Take::Line);
    }
    m_discarding = false;
}

SessionInput::Take SessionInput::Next(std::string& line) {
    if (m_lines.empty()) return Take::None;
    const Take take = m_lines.front().take;
    line = std::move(m_lines.front().text);
    m_lines.pop_front();
    return take;
}
