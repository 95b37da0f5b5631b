/*
 * Appends entries under one mutex, wakes waiting readers, then hands the entry to the echo
 * callback with the lock released. Readers get copies, so they can go through a result while other
 * threads keep adding. Counting and waiting share one prefix test, which expects its caller to
 * hold the lock.
 */
#include "sim/SimRecord.h"

#include <chrono>
#include <cstdio>

namespace sim {

void SimRecord::SetEcho(std::function<void(const SimEntry&)> echo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_echo = std::move(echo);
}

void SimRecord::Add(SimEntry::Kind kind, const std::string& data) {
    // The callback is copied under the lock but called after it, so an echo that reads this record
    // does not deadlock.
    std::function<void(const SimEntry&)> echo;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(SimEntry{kind, data});
        echo = m_echo;
    }
    m_cv.notify_all();
    if (echo) echo(SimEntry{kind, data});
}

std::vector<SimEntry> SimRecord::Entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

std::vector<std::string> SimRecord::Of(SimEntry::Kind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& e : m_entries)
        if (e.kind == kind) out.push_back(e.data);
    return out;
}

// The caller must hold m_mutex, which is not recursive. An empty prefix counts every entry of the
// kind.
std::size_t SimRecord::CountLocked(SimEntry::Kind kind, const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& e : m_entries)
        if (e.kind == kind && e.data.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

std::size_t SimRecord::Count(SimEntry::Kind kind, const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CountLocked(kind, prefix);
}

bool SimRecord::WaitFor(SimEntry::Kind kind, const std::string& prefix, int timeoutMs,
                        std::size_t count) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before sleeping, so entries added earlier count too; on a timeout
    // its last value is returned.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return CountLocked(kind, prefix) >= count; });
}

std::string Printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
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
