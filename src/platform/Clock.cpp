#include "platform/Clock.h"

#include <atomic>

namespace platform {
namespace {

// nullptr: the system clock. Constant-initialised, so it holds before any static constructor.
std::atomic<Clock*> g_clock{nullptr};

Clock& CurrentClock() {
    Clock* clock = g_clock.load();
    return clock != nullptr ? *clock : SystemClock();
}

}  // namespace

void SetClock(Clock* clock) { g_clock.store(clock); }

void GetLocalTime(SYSTEMTIME* time) {
    if (time != nullptr) *time = CurrentClock().LocalTime();
}

DWORD GetTickCount() { return static_cast<DWORD>(CurrentClock().TickMilliseconds()); }

std::uint64_t GetTickCount64() { return CurrentClock().TickMilliseconds(); }

}  // namespace platform
