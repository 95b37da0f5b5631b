#include "link/CommReport.h"

#include <atomic>

#include "link/ComType.h"
#include "platform/Event.h"

namespace {

bool IsFailure(std::int32_t reason) { return reason != CR_MESSAGE_SENT && reason != CR_MESSAGE_RECEIVED; }

}  // namespace

// The fields are also reached through atomic_ref: a test may watch them without the lock.
void CommReport::Post(std::int32_t newReason, std::int32_t newError) {
    {
        platform::CriticalSectionLock hold(lock);
        const std::int32_t pending = std::atomic_ref<std::int32_t>(reason).load();
        if (!(unread && IsFailure(pending) && !IsFailure(newReason))) {
            std::atomic_ref<std::int32_t>(reason).store(newReason);
            std::atomic_ref<std::int32_t>(dwError).store(newError);
            unread = true;
        }
    }
    platform::SetEvent(hEvent);
}

bool CommReport::Take(std::int32_t& takenReason, std::int32_t& takenError) {
    platform::CriticalSectionLock hold(lock);
    if (!unread) return false;
    takenReason = std::atomic_ref<std::int32_t>(reason).load();
    takenError = std::atomic_ref<std::int32_t>(dwError).load();
    unread = false;
    return true;
}
