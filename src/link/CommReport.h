// The report channel through which a link's own threads tell the controller what happened
// (the reasons and codes are those of link/ComType.h): an ordered queue of reports and the
// event that wakes the controller. A link posts from any of its threads (the router link
// from the controller's thread after a send and from its receive thread, the serial link
// from its comm thread); the controller thread resets hEvent and then takes every report
// in the order posted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"
#include "support/ReportQueue.h"

struct CommReportEntry {
    std::int32_t reason;
    std::int32_t dwError;
};

// Far more than a link posts between two wake-ups of the controller: each received message
// is one report, and the links hold at most 20 messages.
constexpr std::size_t COMM_REPORT_CAPACITY = 256;

// Owned by the controller; a link keeps a pointer to it for its whole life.
class CommReport {
public:
    platform::HANDLE hEvent = nullptr;  // manual-reset, created non-signalled by the controller
    std::int32_t baudRate = 0;          // filled by the controller for the serial link

    // Queues the report behind every earlier one and sets hEvent. A report that finds the
    // queue full is traced and dropped.
    void Post(std::int32_t reason, std::int32_t dwError);
    // The oldest report not yet taken; false when there is none.
    bool Take(std::int32_t& reason, std::int32_t& dwError);
    // Drops every report not yet taken (a new link starts with none).
    void Clear() { m_pending.Clear(); }

private:
    ReportQueue<CommReportEntry, COMM_REPORT_CAPACITY> m_pending;
};
