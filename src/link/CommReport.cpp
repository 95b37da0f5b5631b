#include "link/CommReport.h"

#include "link/ComType.h"
#include "platform/Event.h"

namespace {

bool IsFailure(std::int32_t reason) { return reason != CR_MESSAGE_SENT && reason != CR_MESSAGE_RECEIVED; }

}  // namespace

void CommReport::Post(std::int32_t newReason, std::int32_t newError) {
    {
        platform::CriticalSectionLock hold(lock);
        if (!(unread && IsFailure(reason) && !IsFailure(newReason))) {
            reason = newReason;
            dwError = newError;
            unread = true;
        }
    }
    platform::SetEvent(hEvent);
}

bool CommReport::Take(std::int32_t& takenReason, std::int32_t& takenError) {
    platform::CriticalSectionLock hold(lock);
    if (!unread) return false;
    takenReason = reason;
    takenError = dwError;
    unread = false;
    return true;
}
