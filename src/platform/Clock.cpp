#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/Event.h"

namespace platform {
namespace {

// nullptr: the system clock. Constant-initialised, so it holds before any static constructor.
std::atomic<Clock*> g_clock{nullptr};

Clock& CurrentClock() {
    Clock* clock = g_clock.load();
    return clock != nullptr ? *clock : SystemClock();
}

// The wake-up events of the waits under way under an installed clock. Never destroyed, so a
// wait at process exit still finds it. NotifyClockMoved sets the events under this lock (an
// event's own lock is taken inside it, never the other way round).
std::mutex& WaitersLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<HANDLE>& Waiters() {
    static auto* waiters = new std::vector<HANDLE>;
    return *waiters;
}

DWORD MillisecondsUntil(std::uint64_t deadline) {
    if (deadline == kNoTimeLimit) return INFINITE;
    const std::uint64_t now = CurrentClock().TickMilliseconds();
    return deadline <= now ? 0 : static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, INFINITE - 1));
}

}  // namespace

DWORD WaitForMultipleObjectsUntil(DWORD count, const HANDLE* objects, std::uint64_t deadline) {
    if (g_clock.load() == nullptr) return WaitForMultipleObjects(count, objects, MillisecondsUntil(deadline));
    if (count >= MAXIMUM_WAIT_OBJECTS) return WAIT_FAILED;
    const HANDLE wake = CreateEventA(false, false, nullptr);
    if (wake == nullptr) return WAIT_FAILED;
    {
        std::lock_guard<std::mutex> lock(WaitersLock());
        Waiters().push_back(wake);
    }
    std::vector<HANDLE> all(objects, objects + count);
    all.push_back(wake);
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (MillisecondsUntil(deadline) == 0) {
            result = WaitForMultipleObjects(count, objects, 0);
            break;
        }
        result = WaitForMultipleObjects(count + 1, all.data(), INFINITE);
        if (result != WAIT_OBJECT_0 + count) break;
    }
    {
        std::lock_guard<std::mutex> lock(WaitersLock());
        auto& waiters = Waiters();
        waiters.erase(std::remove(waiters.begin(), waiters.end(), wake), waiters.end());
    }
    CloseHandle(wake);
    return result;
}

void NotifyClockMoved() {
    std::lock_guard<std::mutex> lock(WaitersLock());
    for (HANDLE wake : Waiters()) SetEvent(wake);
}

void SetClock(Clock* clock) { g_clock.store(clock); }

void GetLocalTime(SYSTEMTIME* time) {
    if (time != nullptr) *time = CurrentClock().LocalTime();
}

DWORD GetTickCount() { return static_cast<DWORD>(CurrentClock().TickMilliseconds()); }

std::uint64_t GetTickCount64() { return CurrentClock().TickMilliseconds(); }

}  // namespace platform
