// The objects behind a HANDLE on POSIX: waitable objects with a signalled state, guarded
// by one process-wide lock. A waiter registers a condition variable of its own with every
// object it waits on, so a set wakes exactly the threads that wait on that object; the wake
// is sent after the lock is left, so the woken thread does not at once block on it again.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Types.h"

namespace platform {

// Taken from a pool for each wait and never freed, so a wake sent after the lock was left
// may still reach a waiter whose wait has ended: its next owner then sees a spurious
// wake-up, which every wait tolerates.
struct Waiter {
    std::condition_variable wake;
};

// A free waiter, and its return after the wait; the caller holds KernelLock.
Waiter* TakeWaiterLocked();
void ReturnWaiterLocked(Waiter* waiter);

// The waiters a signal must wake, noted under KernelLock and woken once it is left.
class PendingWakes {
public:
    PendingWakes() = default;
    PendingWakes(const PendingWakes&) = delete;
    PendingWakes& operator=(const PendingWakes&) = delete;
    void Add(Waiter* waiter) {
        if (m_count < INLINE_WAKES) m_inline[m_count++] = waiter;
        else m_more.push_back(waiter);
    }
    // Call without KernelLock.
    void WakeAll() {
        for (int i = 0; i < m_count; ++i) m_inline[i]->wake.notify_one();
        for (Waiter* waiter : m_more) waiter->wake.notify_one();
        m_count = 0;
        m_more.clear();
    }

private:
    static constexpr int INLINE_WAKES = 4;
    Waiter* m_inline[INLINE_WAKES] = {};
    int m_count = 0;
    std::vector<Waiter*> m_more;
};

struct KernelObject {
    enum class Kind { Event, Thread };

    explicit KernelObject(Kind k) : kind(k) {}
    virtual ~KernelObject() = default;

    const Kind kind;
    bool manualReset = true;
    bool signalled = false;
    int references = 1;
    std::vector<Waiter*> waiters;
};

struct EventObject : KernelObject {
    EventObject() : KernelObject(Kind::Event) {}
};

struct ThreadObject : KernelObject {
    ThreadObject() : KernelObject(Kind::Thread) {}
    std::thread thread;
    DWORD exitCode = 0;
    DWORD id = 0;
};

// The one lock of every kernel object's state.
std::mutex& KernelLock();

// Marks the object signalled and notes its waiters in `wakes`; the caller holds KernelLock
// and wakes them after leaving it.
void SignalLocked(KernelObject* object, PendingWakes& wakes);

// Drops one reference; the caller holds KernelLock. Returns the object when this was the
// last reference, so the caller can destroy it after leaving the lock.
KernelObject* ReleaseLocked(KernelObject* object);

}  // namespace platform
