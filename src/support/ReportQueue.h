// The ordered channel through which a back end's threads (the terminal link's, the host
// back end's) hand reports to the controller: a bounded first-in first-out queue of small
// records under one lock of its own. Any thread may push; the controller thread pops every
// report in order each time it wakes. Records are copied in and out whole.
#pragma once

#include <array>
#include <cstddef>

#include "platform/CriticalSection.h"

template <class Entry, std::size_t Capacity>
class ReportQueue {
public:
    ReportQueue() = default;
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    // False when the queue is full: the entry is not queued.
    bool Push(const Entry& entry) {
        platform::CriticalSectionLock hold(m_lock);
        if (m_count == Capacity) return false;
        m_entries[(m_first + m_count) % Capacity] = entry;
        ++m_count;
        return true;
    }

    // The oldest entry; false, with `entry` untouched, when there is none.
    bool Pop(Entry& entry) {
        platform::CriticalSectionLock hold(m_lock);
        if (m_count == 0) return false;
        entry = m_entries[m_first];
        m_first = (m_first + 1) % Capacity;
        --m_count;
        return true;
    }

    void Clear() {
        platform::CriticalSectionLock hold(m_lock);
        m_first = 0;
        m_count = 0;
    }

private:
    platform::CriticalSection m_lock;
    std::array<Entry, Capacity> m_entries{};
    std::size_t m_first = 0;
    std::size_t m_count = 0;
};
