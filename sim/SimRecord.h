// What a simulator saw and did, in order: messages received and sent, link-level
// events (ACK, NAK, retransmissions, connections) and script failures. Written by the
// simulator's threads, read by tests and by the koru-sim program; one mutex guards
// the list and a condition variable lets readers wait for an entry without polling.
// Every entry is kept, unless a limit is set: then only the latest ones, so a simulator
// that runs for days holds a fixed amount; each entry keeps its place in the count of all
// entries ever added, so a reader can still wait for those after a mark.
#pragma once

#include <condition_variable>
#include <deque>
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
    // Keeps at most `entries` (the latest); 0 keeps every one.
    void SetLimit(std::size_t entries);
    void Add(SimEntry::Kind kind, const std::string& data);
    std::vector<SimEntry> Entries() const;
    std::vector<std::string> Of(SimEntry::Kind kind) const;
    // The place of the next entry in the count of all entries ever added.
    std::size_t Mark() const;
    // Waits until at least `count` of the entries from the mark `since` on are of `kind`
    // and start with `prefix`.
    bool WaitFor(SimEntry::Kind kind, const std::string& prefix, int timeoutMs,
                 std::size_t count = 1, std::size_t since = 0) const;
    std::size_t Count(SimEntry::Kind kind, const std::string& prefix) const;
    // Entries of `kind` ever added, the ones no longer kept as well.
    std::size_t Total(SimEntry::Kind kind) const;

private:
    std::size_t CountLocked(SimEntry::Kind kind, const std::string& prefix, std::size_t since) const;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::deque<SimEntry> m_entries;
    std::size_t m_limit = 0;
    std::size_t m_forgotten = 0;  // entries no longer kept, the oldest first
    std::size_t m_totals[static_cast<std::size_t>(SimEntry::Kind::Failure) + 1] = {};  // by kind
    std::function<void(const SimEntry&)> m_echo;
};

// Renders bytes for people: printable ASCII as is, anything else as <hh>.
std::string Printable(const std::string& bytes);

}  // namespace sim
