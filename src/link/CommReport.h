// The report block through which a link's own threads tell the controller what happened
// (the reasons and codes are those of link/ComType.h).
#pragma once

#include <cstdint>

#include "platform/CriticalSection.h"
#include "platform/Types.h"

// Owned by the controller, value-initialised before use; a link keeps a pointer to it for
// its whole life. The block holds one report: a link posts from any of its threads (the router
// link posts from the controller's thread after a send and from its receive thread), and
// the controller takes the report after hEvent. A report posted before the controller took
// the previous one replaces it, except that a sent or received report never replaces an
// error not yet taken: a received message waits in the link's queue and a sent report asks
// for nothing, while a lost error would leave the link's failure unanswered.
struct CommReport {
    platform::HANDLE hEvent;         // manual-reset, created non-signalled by the controller
    std::int32_t reason;
    std::int32_t dwError;
    std::int32_t baudRate;           // filled by the controller for the serial link
    bool unread;                     // posted and not yet taken
    platform::CriticalSection lock;  // guards reason, dwError and unread once a link runs

    void Post(std::int32_t newReason, std::int32_t newError);
    // False when nothing was posted since the last take: a post that lands between the
    // controller's reset of hEvent and its take wakes it once more, for nothing.
    bool Take(std::int32_t& takenReason, std::int32_t& takenError);
};
