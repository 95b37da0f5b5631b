#include "platform/Event.h"

#include <algorithm>
#include <chrono>

#include "platform/posix/KernelObject.h"

namespace platform {
namespace {

// Index of the first signalled object, consuming it when it is auto-reset; -1 if none.
int TakeSignalledLocked(DWORD count, const HANDLE* objects) {
    // The lowest index wins and no later object is touched: with 1 and 2 both signalled, 1 is
    // returned and 2 stays signalled for the next wait.
    for (DWORD i = 0; i < count; ++i) {
        KernelObject* object = objects[i];
        if (!object->signalled) continue;
        if (!object->manualReset) object->signalled = false;
        return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

std::mutex& KernelLock() {
    static std::mutex lock;
    return lock;
}

namespace {

// Never destroyed: a wake sent after the lock may still reach any waiter ever handed out.
std::vector<Waiter*>& FreeWaiters() {
    static auto* waiters = new std::vector<Waiter*>;
    return *waiters;
}

}  // namespace

Waiter* TakeWaiterLocked() {
    std::vector<Waiter*>& free = FreeWaiters();
    if (free.empty()) return new Waiter();
    Waiter* waiter = free.back();
    free.pop_back();
    return waiter;
}

void ReturnWaiterLocked(Waiter* waiter) { FreeWaiters().push_back(waiter); }

// All waiters are noted even for an auto-reset object; the first to get the lock consumes the
// signal and the others go back to sleep.
void SignalLocked(KernelObject* object, PendingWakes& wakes) {
    object->signalled = true;
    for (Waiter* waiter : object->waiters) wakes.Add(waiter);
}

KernelObject* ReleaseLocked(KernelObject* object) {
    if (--object->references > 0) return nullptr;
    return object;
}

HANDLE CreateEventA(bool manualReset, bool initialState, const char*) {
    auto* event = new EventObject();
    event->manualReset = manualReset;
    event->signalled = initialState;
    return event;
}

bool SetEvent(HANDLE object) {
    if (object == nullptr || object->kind != KernelObject::Kind::Event) return false;
    PendingWakes wakes;
    {
        std::lock_guard<std::mutex> lock(KernelLock());
        SignalLocked(object, wakes);
    }
    wakes.WakeAll();
    return true;
}

bool ResetEvent(HANDLE object) {
    if (object == nullptr || object->kind != KernelObject::Kind::Event) return false;
    std::lock_guard<std::mutex> lock(KernelLock());
    object->signalled = false;
    return true;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &object, milliseconds);
}

// The wait takes no reference of its own, so the handles must stay open until it returns.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) return WAIT_FAILED;
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i] == nullptr) return WAIT_FAILED;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

    std::unique_lock<std::mutex> lock(KernelLock());
    int index = TakeSignalledLocked(count, objects);
    if (index >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
    if (milliseconds == 0) return WAIT_TIMEOUT;

    Waiter* waiter = TakeWaiterLocked();
    for (DWORD i = 0; i < count; ++i) objects[i]->waiters.push_back(waiter);
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (milliseconds == INFINITE) {
            waiter->wake.wait(lock);
        } else if (waiter->wake.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A set may come between the time-out and regaining the lock, so the objects are
            // checked once more before WAIT_TIMEOUT is reported.
            index = TakeSignalledLocked(count, objects);
            if (index >= 0) result = WAIT_OBJECT_0 + static_cast<DWORD>(index);
            break;
        }
        index = TakeSignalledLocked(count, objects);
        if (index >= 0) {
            result = WAIT_OBJECT_0 + static_cast<DWORD>(index);
            break;
        }
    }
    for (DWORD i = 0; i < count; ++i) {
        auto& list = objects[i]->waiters;
        // Removes all entries of this waiter, so a handle listed twice is covered too. This must
        // precede the return to the pool, or a later set would wake the waiter's next owner for
        // nothing.
        list.erase(std::remove(list.begin(), list.end(), waiter), list.end());
    }
    ReturnWaiterLocked(waiter);
    return result;
}

bool CloseHandle(HANDLE object) {
    if (object == nullptr) return false;
    KernelObject* last = nullptr;
    {
        std::lock_guard<std::mutex> lock(KernelLock());
        last = ReleaseLocked(object);
        // A running thread keeps a reference of its own and frees its object when it
        // ends; detaching here, under the lock, happens before that.
        if (last == nullptr && object->kind == KernelObject::Kind::Thread) {
            auto& thread = static_cast<ThreadObject*>(object)->thread;
            if (thread.joinable()) thread.detach();
        }
    }
    if (last == nullptr) return true;
    if (last->kind == KernelObject::Kind::Thread) {
        auto& thread = static_cast<ThreadObject*>(last)->thread;
        // A std::thread must not be destroyed while joinable. The join happens outside KernelLock,
        // so other threads can use the lock meanwhile.
        if (thread.joinable()) thread.join();
    }
    delete last;
    return true;
}

}  // namespace platform
