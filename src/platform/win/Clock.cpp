#include "platform/Clock.h"

#include <atomic>

#include "platform/win/Win32.h"

namespace platform {
namespace {

class SystemClock : public Clock {
public:
    SYSTEMTIME LocalTime() override {
        ::SYSTEMTIME now{};
        ::GetLocalTime(&now);
        SYSTEMTIME t{};
        t.wYear = now.wYear;
        t.wMonth = now.wMonth;
        t.wDayOfWeek = now.wDayOfWeek;
        t.wDay = now.wDay;
        t.wHour = now.wHour;
        t.wMinute = now.wMinute;
        t.wSecond = now.wSecond;
        t.wMilliseconds = now.wMilliseconds;
        return t;
    }

    std::uint64_t TickMilliseconds() override { return ::GetTickCount64(); }
};

// Never destroyed, so a thread that reads the time while the process exits still finds it.
Clock& TheSystemClock() {
    static auto* clock = new SystemClock;
    return *clock;
}

// nullptr: the system clock. Constant-initialised, so it holds before any static constructor.
std::atomic<Clock*> g_clock{nullptr};

Clock& CurrentClock() {
    Clock* clock = g_clock.load();
    return clock != nullptr ? *clock : TheSystemClock();
}

}  // namespace

void SetClock(Clock* clock) { g_clock.store(clock); }

void GetLocalTime(SYSTEMTIME* time) {
    if (time != nullptr) *time = CurrentClock().LocalTime();
}

DWORD GetTickCount() { return static_cast<DWORD>(CurrentClock().TickMilliseconds()); }

std::uint64_t GetTickCount64() { return CurrentClock().TickMilliseconds(); }

}  // namespace platform
