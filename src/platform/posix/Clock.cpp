#include "platform/Clock.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace platform {
namespace {

class SystemClock : public Clock {
public:
    SYSTEMTIME LocalTime() override {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        struct tm local {};
        ::localtime_r(&now.tv_sec, &local);
        SYSTEMTIME t{};
        t.wYear = static_cast<WORD>(local.tm_year + 1900);
        t.wMonth = static_cast<WORD>(local.tm_mon + 1);
        t.wDayOfWeek = static_cast<WORD>(local.tm_wday);
        t.wDay = static_cast<WORD>(local.tm_mday);
        t.wHour = static_cast<WORD>(local.tm_hour);
        t.wMinute = static_cast<WORD>(local.tm_min);
        t.wSecond = static_cast<WORD>(local.tm_sec);
        t.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
        return t;
    }

    std::uint64_t TickMilliseconds() override {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec / 1000000);
    }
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
