#include "host/HostReport.h"

#include "platform/Event.h"

void HostReport::Post(std::int32_t newKind, std::int32_t newCode) {
    {
        platform::CriticalSectionLock hold(lock);
        const bool pendingOutcome = kind == HOST_REPORT_REPLY || kind == HOST_REPORT_FAILURE;
        if (!(unread && pendingOutcome && newKind == HOST_REPORT_SENT)) {
            kind = newKind;
            code = newCode;
            unread = true;
        }
    }
    platform::SetEvent(hEvent);
}

bool HostReport::Take(std::int32_t& takenKind, std::int32_t& takenCode) {
    platform::CriticalSectionLock hold(lock);
    if (!unread) return false;
    takenKind = kind;
    takenCode = code;
    unread = false;
    return true;
}
