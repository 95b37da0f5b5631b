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

// Owned by the controller; a link keeps a pointer to it for its whole life.
class CommReport {
public:
    platform::HANDLE hEvent = nullptr;  // manual-reset, created non-signalled by the controller
    std::int32_t baudRate = 0;          // filled by the controller for the serial link

    // Queues the report behind every earlier one and sets hEvent; never drops one.
    void Post(std::int32_t reason, std::int32_t dwError);
    // The oldest report not yet taken, with its number (1 for the link's first report) in
    // `number` when given; false when there is none.
    bool Take(std::int32_t& reason, std::int32_t& dwError, std::uint64_t* number = nullptr);
    // The number of the last report posted: a report taken later with a higher number was
    // posted after this call.
    std::uint64_t Posted() const { return m_pending.Pushed(); }
    // Drops every report not yet taken (a new link starts with none).
    void Clear() { m_pending.Clear(); }

private:
    ReportQueue<CommReportEntry> m_pending;
};
