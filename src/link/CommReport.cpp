#include "link/CommReport.h"

#include "platform/Event.h"

void CommReport::Post(std::int32_t reason, std::int32_t dwError) {
    m_pending.Push(CommReportEntry{reason, dwError});
    platform::SetEvent(hEvent);
}

bool CommReport::Take(std::int32_t& reason, std::int32_t& dwError, std::uint64_t* number) {
    CommReportEntry entry{};
    if (!m_pending.Pop(entry, number)) return false;
    reason = entry.reason;
    dwError = entry.dwError;
    return true;
}
