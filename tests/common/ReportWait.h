// Waiting for the next report of a link (CommReport) or of the host back end (HostReport)
// the way the controller takes it: wait for the event, reset it, take the report.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/Event.h"

// False when no report came within `timeoutMs`. A wake-up that takes nothing (a report that
// landed between the reset and the take) waits on.
template <class Report>
bool TakeNextReport(Report& report, std::int32_t& first, std::int32_t& second, long timeoutMs) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    const auto until = steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(until - steady_clock::now());
        if (left.count() < 0 ||
            platform::WaitForSingleObject(report.hEvent, static_cast<platform::DWORD>(left.count())) !=
                platform::WAIT_OBJECT_0) {
            return false;
        }
        platform::ResetEvent(report.hEvent);
        if (report.Take(first, second)) return true;
    }
}
