// The objects behind a HANDLE on POSIX: waitable objects with a signalled state, guarded
// by one process-wide lock. A waiter registers a condition variable of its own with every
// object it waits on, so a set wakes exactly the threads that wait on that object.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Types.h"

namespace platform {

struct Waiter {
    std::condition_variable wake;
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
    std::string name;
};

struct ThreadObject : KernelObject {
    ThreadObject() : KernelObject(Kind::Thread) {}
    std::thread thread;
    DWORD exitCode = 0;
    DWORD id = 0;
};

// The one lock of every kernel object's state.
std::mutex& KernelLock();

// Marks the object signalled and wakes its waiters; the caller holds KernelLock.
void SignalLocked(KernelObject* object);

// Drops one reference; the caller holds KernelLock. Returns the object when this was the
// last reference, so the caller can destroy it after leaving the lock.
KernelObject* ReleaseLocked(KernelObject* object);

}  // namespace platform
