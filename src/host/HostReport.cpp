#include "host/HostReport.h"

#include <atomic>

#include "platform/Event.h"

void HostReport::Post(std::int32_t newKind, std::int32_t newCode) {
    {
        platform::CriticalSectionLock hold(lock);
        const std::int32_t pending = std::atomic_ref<std::int32_t>(kind).load();
        const bool pendingOutcome = pending == HOST_REPORT_REPLY || pending == HOST_REPORT_FAILURE;
        if (!(unread && pendingOutcome && newKind == HOST_REPORT_SENT)) {
            std::atomic_ref<std::int32_t>(kind).store(newKind);
            std::atomic_ref<std::int32_t>(code).store(newCode);
            unread = true;
        }
    }
    platform::SetEvent(hEvent);
}

bool HostReport::Take(std::int32_t& takenKind, std::int32_t& takenCode) {
    platform::CriticalSectionLock hold(lock);
    if (!unread) return false;
    takenKind = std::atomic_ref<std::int32_t>(kind).load();
    takenCode = std::atomic_ref<std::int32_t>(code).load();
    unread = false;
    return true;
}
