#include "platform/Clock.h"

#include "platform/win/Win32.h"

namespace platform {
namespace {

class OsClock : public Clock {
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

}  // namespace

// Never destroyed, so a thread that reads the time while the process exits still finds it.
Clock& SystemClock() {
    static auto* clock = new OsClock;
    return *clock;
}

}  // namespace platform
