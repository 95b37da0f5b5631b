/*
 * Hands reports from the link's threads to the controller through a bounded queue and an event.
 */
#include "link/CommReport.h"

#include "platform/Event.h"
#include "support/Logger.h"

void CommReport::Post(std::int32_t reason, std::int32_t dwError) {
    if (!m_pending.Push(CommReportEntry{reason, dwError})) {
        Trace(1, "CommReport::Post() report queue full, reason %d dwError %d dropped", reason, dwError);
    }
    // Set after the push, so the woken controller finds the entry, and also after a drop, so that
    // a full queue gets emptied.
    platform::SetEvent(hEvent);
}

bool CommReport::Take(std::int32_t& reason, std::int32_t& dwError) {
    CommReportEntry entry{};
    if (!m_pending.Pop(entry)) return false;
    reason = entry.reason;
    dwError = entry.dwError;
    return true;
}
