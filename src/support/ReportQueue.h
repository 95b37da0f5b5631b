// The ordered channel through which a back end's threads (the terminal link's, the host
// back end's) hand reports to the controller: a first-in first-out queue of small records
// under one lock of its own. Any thread may push; the controller thread pops every report
// in order each time it wakes. Records are copied in and out whole.
//
// A push never fails: a report is never dropped. The queue is bounded by its producers
// instead, since each report stands for a message the back end could hand over only into
// its own bounded message queue (see MessageQueue::WaitForRoom), or for a request of the
// controller's. Every report gets a number, 1 for the first pushed, so the controller can
// tell the order in which things happened on the link (Pushed before a send against the
// number of a report popped later).
#pragma once

#include <cstdint>
#include <deque>

#include "platform/CriticalSection.h"

template <class Entry>
class ReportQueue {
public:
    ReportQueue() = default;
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    // Queues the entry behind every earlier one; returns its number.
    std::uint64_t Push(const Entry& entry) {
        platform::CriticalSectionLock hold(m_lock);
        m_entries.push_back(entry);
        return ++m_pushed;
    }

    // The oldest entry, with its number in `number` when given; false, with `entry`
    // untouched, when there is none.
    bool Pop(Entry& entry, std::uint64_t* number = nullptr) {
        platform::CriticalSectionLock hold(m_lock);
        if (m_entries.empty()) return false;
        entry = m_entries.front();
        m_entries.pop_front();
        ++m_popped;
        if (number != nullptr) *number = m_popped;
        return true;
    }

    // The number of the last entry pushed (0: none yet).
    std::uint64_t Pushed() const {
        platform::CriticalSectionLock hold(m_lock);
        return m_pushed;
    }

    // Drops every entry not yet popped; the numbers go on from where they were.
    void Clear() {
        platform::CriticalSectionLock hold(m_lock);
        m_entries.clear();
        m_popped = m_pushed;
    }

private:
    mutable platform::CriticalSection m_lock;
    std::deque<Entry> m_entries;
    std::uint64_t m_pushed = 0;
    std::uint64_t m_popped = 0;
};
