// What a simulator saw and did, in order: messages received and sent, link-level
// events (ACK, NAK, retransmissions, connections) and script failures. Written by the
// simulator's threads, read by tests and by the koru-sim program; one mutex guards
// the list and a condition variable lets readers wait for an entry without polling.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct SimEntry {
    enum class Kind { Received, Sent, Link, Failure };
    Kind kind;
    std::string data;
};

class SimRecord {
public:
    // Called with every new entry, on the thread that adds it (the program prints).
    void SetEcho(std::function<void(const SimEntry&)> echo);
    void Add(SimEntry::Kind kind, const std::string& data);
    std::vector<SimEntry> Entries() const;
    std::vector<std::string> Of(SimEntry::Kind kind) const;
    // Waits until at least `count` entries of `kind` start with `prefix`.
    bool WaitFor(SimEntry::Kind kind, const std::string& prefix, int timeoutMs,
                 std::size_t count = 1) const;
    std::size_t Count(SimEntry::Kind kind, const std::string& prefix) const;

private:
    std::size_t CountLocked(SimEntry::Kind kind, const std::string& prefix) const;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<SimEntry> m_entries;
    std::function<void(const SimEntry&)> m_echo;
};

// Renders bytes for people: printable ASCII as is, anything else as <hh>.
std::string Printable(const std::string& bytes);

}  // namespace sim
