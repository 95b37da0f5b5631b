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

SystemClock g_systemClock;
std::atomic<Clock*> g_clock{&g_systemClock};

}  // namespace

void SetClock(Clock* clock) { g_clock.store(clock != nullptr ? clock : &g_systemClock); }

void GetLocalTime(SYSTEMTIME* time) {
    if (time != nullptr) *time = g_clock.load()->LocalTime();
}

DWORD GetTickCount() { return static_cast<DWORD>(g_clock.load()->TickMilliseconds()); }

std::uint64_t GetTickCount64() { return g_clock.load()->TickMilliseconds(); }

}  // namespace platform
