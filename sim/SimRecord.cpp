/*
 * Keeps a bounded or unbounded log of entries in a deque, next to totals per kind that survive
 * trimming. Writers go through Add, which stores under the mutex, then wakes the waiting readers
 * and calls the echo outside it. Readers get copies, so nothing they hold changes later. A mark is
 * m_forgotten plus the deque's size, and so stays valid when old entries are dropped.
 */
#include "sim/SimRecord.h"

#include <chrono>
#include <cstdio>

namespace sim {

void SimRecord::SetEcho(std::function<void(const SimEntry&)> echo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_echo = std::move(echo);
}

void SimRecord::SetLimit(std::size_t entries) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = entries;
    while (m_limit != 0 && m_entries.size() > m_limit) {
        m_entries.pop_front();
        ++m_forgotten;
    }
}

void SimRecord::Add(SimEntry::Kind kind, const std::string& data) {
    // The echo is copied under the lock and called after its release, so a callback may read this
    // record without deadlock. Two threads adding at once may therefore echo in another order than
    // they stored.
    std::function<void(const SimEntry&)> echo;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(SimEntry{kind, data});
        ++m_totals[static_cast<std::size_t>(kind)];
        // One removal is enough, because SetLimit has already trimmed the list and each call adds
        // one entry.
        if (m_limit != 0 && m_entries.size() > m_limit) {
            m_entries.pop_front();
            ++m_forgotten;
        }
        echo = m_echo;
    }
    m_cv.notify_all();
    if (echo) echo(SimEntry{kind, data});
}

std::vector<SimEntry> SimRecord::Entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<SimEntry>(m_entries.begin(), m_entries.end());
}

std::vector<std::string> SimRecord::Of(SimEntry::Kind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& e : m_entries)
        if (e.kind == kind) out.push_back(e.data);
    return out;
}

std::size_t SimRecord::Mark() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_forgotten + m_entries.size();
}

std::size_t SimRecord::CountLocked(SimEntry::Kind kind, const std::string& prefix, std::size_t since) const {
    std::size_t n = 0;
    // Turns a mark into an index: with 5 forgotten, mark 7 starts at index 2, and mark 3 starts at
    // 0 because its first entries are gone.
    for (std::size_t i = since > m_forgotten ? since - m_forgotten : 0; i < m_entries.size(); ++i) {
        const SimEntry& e = m_entries[i];
        if (e.kind == kind && e.data.compare(0, prefix.size(), prefix) == 0) ++n;
    }
    return n;
}

std::size_t SimRecord::Count(SimEntry::Kind kind, const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CountLocked(kind, prefix, 0);
}

std::size_t SimRecord::Total(SimEntry::Kind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_totals[static_cast<std::size_t>(kind)];
}

bool SimRecord::WaitFor(SimEntry::Kind kind, const std::string& prefix, int timeoutMs, std::size_t count,
                        std::size_t since) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The result is the condition's value at the end, so a timeout gives false unless the last
    // check succeeds.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return CountLocked(kind, prefix, since) >= count; });
}

std::string Printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        // A plain char may be signed; without the cast, bytes from 0x80 up would turn negative and
        // print with extra digits.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02x>", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace sim
