#include "link/ComType.h"

#include <atomic>
#include <cstdio>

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

CComType::CComType() { std::snprintf(errorText, sizeof errorText, "%s", "No error\n"); }

CComType::~CComType() = default;

bool CComType::GetReceivedMessage(LinkMessage&) { return false; }

int CComType::Open() { return 0; }

void CComType::Close() {}

platform::DWORD CComType::CommThread() { return 0; }

int CComType::CommHandler() { return 0; }

bool CComType::SendMessage(const LinkMessage&) { return false; }

void CComType::TraceData(const char*, std::int32_t, const unsigned char*, std::int32_t) {}

void CComType::DebugString(const char*, std::int32_t) {}

bool CComType::Connect() { return false; }

bool CComType::Disconnect() { return false; }
