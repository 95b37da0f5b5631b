// A clock that tests set by hand. Installed for the lifetime of the object, it replaces the
// system clock for every reader of platform::GetLocalTime and GetTickCount.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/Clock.h"

class FakeClock : public platform::Clock {
public:
    FakeClock() { platform::SetClock(this); }
    ~FakeClock() override { platform::SetClock(nullptr); }

    void SetLocal(int year, int month, int day, int hour, int minute, int second, int millisecond) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_time = platform::SYSTEMTIME{static_cast<platform::WORD>(year), static_cast<platform::WORD>(month), 0,
                                      static_cast<platform::WORD>(day), static_cast<platform::WORD>(hour),
                                      static_cast<platform::WORD>(minute), static_cast<platform::WORD>(second),
                                      static_cast<platform::WORD>(millisecond)};
    }
    // Waits on the clock (WaitForMultipleObjectsUntil) see the new time at once.
    void Advance(std::uint64_t milliseconds) {
        m_ticks += milliseconds;
        platform::NotifyClockMoved();
    }

    platform::SYSTEMTIME LocalTime() override {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_time;
    }
    std::uint64_t TickMilliseconds() override { return m_ticks.load(); }

private:
    std::mutex m_lock;
    platform::SYSTEMTIME m_time{2026, 12, 2, 22, 9, 5, 3, 7};
    std::atomic<std::uint64_t> m_ticks{1000};
};
