// The request the controller hands to the host back end: where to send it, the bytes, and
// how long to wait for each byte of the reply. The controller fills it on its own thread;
// the back end copies it into its command queue, so the caller keeps nothing shared.
#pragma once

#include <cstdint>

constexpr int HOST_ADDRESS_SIZE = 128;
constexpr int HOST_MAX_REQUEST_LENGTH = 2048;
constexpr int HOST_MAX_REPLY_LENGTH = 4096;

struct HostMessage {
    char ipAddress[HOST_ADDRESS_SIZE];          // dotted IPv4, NUL-terminated
    std::uint16_t port;                         // host TCP port
    unsigned char data[HOST_MAX_REQUEST_LENGTH];
    std::int32_t len;                           // bytes in data, 0 to 2048
    std::int32_t timeout;                       // per reply byte in ms; 0 or less: no limit
};
