/*
 * Reads local calendar time from the settable wall clock and tick counts from the monotonic clock,
 * which does not jump when the time is set, through one object shared by all callers.
 */
#include "platform/Clock.h"

#include <sys/time.h>
#include <time.h>


namespace platform {
namespace {

class OsClock : public Clock {
public:
    SYSTEMTIME LocalTime() override {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        struct tm local {};
        ::localtime_r(&now.tv_sec, &local);
        SYSTEMTIME t{};
        // struct tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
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
        // 2 s and 345678901 ns give 2000 + 345 = 2345.
        return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec / 1000000);
    }
};

}  // namespace

// Never destroyed, so a thread that reads the time while the process exits still finds it.
Clock& SystemClock() {
    static auto* clock = new OsClock;
    return *clock;
}

}  // namespace platform
