// The report block of the host back end: the worker posts a kind and a code and sets
// hEvent; the controller waits on hEvent, resets it and takes the report. It holds one
// report: a later one replaces one not yet taken, except that a "sent" never replaces a
// reply or a failure not yet taken (the controller fetches a reply from the queue only on
// its report). A wake-up without a new report (the worker's start and stop signals travel
// on the same event, and a report can land between the reset and the take) takes nothing,
// so one reply is never handled twice.
#pragma once

#include <cstdint>

#include "platform/CriticalSection.h"
#include "platform/Types.h"

// Kinds.
constexpr std::int32_t HOST_REPORT_REPLY = 0;      // a reply waits in the receive queue
constexpr std::int32_t HOST_REPORT_SENT = 1;       // a request went out
constexpr std::int32_t HOST_REPORT_CONNECTED = 2;  // not reported by the back end
constexpr std::int32_t HOST_REPORT_FAILURE = 3;    // code says why

// Codes.
constexpr std::int32_t HOST_OK = 1000;
constexpr std::int32_t HOST_ERR_NO_CONNECTION = 2000;
constexpr std::int32_t HOST_ERR_NOT_RUNNING = 2001;
constexpr std::int32_t HOST_ERR_SEND = 2002;
constexpr std::int32_t HOST_ERR_TIMEOUT = 2003;
constexpr std::int32_t HOST_ERR_SOCKET = 2004;
constexpr std::int32_t HOST_ERR_LENGTH = 2005;

struct HostReport {
    platform::HANDLE hEvent;         // manual-reset, unnamed, created non-signalled
    std::int32_t kind;
    std::int32_t code;
    bool unread;                     // posted and not yet taken
    platform::CriticalSection lock;  // guards kind, code and unread

    void Post(std::int32_t newKind, std::int32_t newCode);
    // False when nothing was posted since the last take.
    bool Take(std::int32_t& takenKind, std::int32_t& takenCode);
};
