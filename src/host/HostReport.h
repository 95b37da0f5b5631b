// The report block of the host back end: the worker writes kind, then code, then sets
// hEvent; the controller waits on hEvent, resets it and reads the values. A report written
// before the controller read the previous one replaces it. kind and code cross threads:
// both sides access them through std::atomic_ref. The same event also carries the
// worker's start signal (taken by StartUp) and its stop signal.
#pragma once

#include <cstdint>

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
    platform::HANDLE hEvent;  // manual-reset, unnamed, created non-signalled
    std::int32_t kind;
    std::int32_t code;
};
