// The request the controller hands to the host back end: where to send it, the bytes, how
// long to wait for each byte of the reply, and the number by which the reports of the
// request name it. The controller fills it on its own thread; the back end copies it into
// its command queue, so the caller keeps nothing shared.
#pragma once

#include <cstdint>

constexpr int HOST_ADDRESS_SIZE = 128;
constexpr int HOST_MAX_REQUEST_LENGTH = 2048;
constexpr int HOST_MAX_REPLY_LENGTH = 4096;
// The longest wait for a whole reply, from the send: whatever the terminal's time-out
// digits say, a silent or slow host ends as a receive time-out that reaches the terminal
// before the controller's 65 s answer wait runs out, and the back end is free again.
constexpr std::int32_t HOST_REPLY_LIMIT_MS = 60000;

// The sequence of no request: reports of a connect of its own carry it.
constexpr std::uint32_t HOST_NO_REQUEST = 0;

struct HostMessage {
    char ipAddress[HOST_ADDRESS_SIZE];          // dotted IPv4, NUL-terminated
    std::uint16_t port;                         // host TCP port
    unsigned char data[HOST_MAX_REQUEST_LENGTH];
    std::int32_t len;                           // bytes in data, 0 to 2048
    std::int32_t timeout;                       // per reply byte in ms; 0 or less: no limit
    std::uint32_t sequence;                     // carried by every report of this request
};
