// Waiting for the next report of a link (CommReport) or of the host back end (HostReport)
// the way the controller takes it: wait for the event, reset it, take the oldest report.
#pragma once

#include <chrono>
#include <cstdint>

#include "host/HostReport.h"
#include "platform/Event.h"

// False when no report came within `timeoutMs`. A wake-up that takes nothing (the event was
// set again for a report already taken) waits on.
template <class Report, class Take>
bool WaitAndTakeReport(Report& report, long timeoutMs, Take take) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    const auto until = steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
        if (take()) return true;
        const auto left = std::chrono::ceil<milliseconds>(until - steady_clock::now());
        if (left.count() < 0 ||
            platform::WaitForSingleObject(report.hEvent, static_cast<platform::DWORD>(left.count())) !=
                platform::WAIT_OBJECT_0) {
            return false;
        }
        platform::ResetEvent(report.hEvent);
    }
}

template <class Report>
bool TakeNextReport(Report& report, std::int32_t& first, std::int32_t& second, long timeoutMs) {
    return WaitAndTakeReport(report, timeoutMs, [&] { return report.Take(first, second); });
}

inline bool TakeNextReport(HostReport& report, HostReportEntry& entry, long timeoutMs) {
    return WaitAndTakeReport(report, timeoutMs, [&] { return report.Take(entry); });
}

// Kind and code only, for the tests that look at no reply.
inline bool TakeNextReport(HostReport& report, std::int32_t& kind, std::int32_t& code, long timeoutMs) {
    HostReportEntry entry{};
    if (!TakeNextReport(report, entry, timeoutMs)) return false;
    kind = entry.kind;
    code = entry.code;
    return true;
}
