// Local time and a millisecond tick, read through a replaceable clock so that tests can
// move time (the logger's day change, protocol time-outs) without sleeping.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace platform {

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual SYSTEMTIME LocalTime() = 0;
    // Milliseconds from an arbitrary start, never going backwards.
    virtual std::uint64_t TickMilliseconds() = 0;
};

// The operating system's clock, the one in use when no other is installed.
Clock& SystemClock();

// Installs a clock for the whole process; nullptr restores the system clock. The caller
// keeps ownership and must restore the system clock before destroying its clock.
void SetClock(Clock* clock);

// No limit for WaitForMultipleObjectsUntil.
constexpr std::uint64_t kNoTimeLimit = UINT64_MAX;

// Waits like WaitForMultipleObjects until GetTickCount64() reaches `deadline`. Under the
// system clock that is one kernel wait. Under an installed clock the wait also wakes each time
// that clock moves (NotifyClockMoved), so a test that advances it ends the wait at once and
// protocol time-outs take no real time.
DWORD WaitForMultipleObjectsUntil(DWORD count, const HANDLE* objects, std::uint64_t deadline);
// Wakes every WaitForMultipleObjectsUntil under way; an installed clock calls it after it moved.
void NotifyClockMoved();

void GetLocalTime(SYSTEMTIME* time);
DWORD GetTickCount();
std::uint64_t GetTickCount64();

}  // namespace platform
