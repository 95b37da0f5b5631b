// The unit of every queue and every link operation: a length and up to 4096 message bytes,
// the first of which is the application command code. Records are copied whole between
// threads; nothing holds a pointer into another thread's record.
#pragma once

#include <cstdint>

constexpr int LINK_MESSAGE_DATA_SIZE = 4096;

struct LinkMessage {
    std::int32_t length;                          // 0, 4: valid bytes in data
    unsigned char data[LINK_MESSAGE_DATA_SIZE];   // 4, 4096: message bytes
};

static_assert(sizeof(LinkMessage) == 4100, "queues copy 4100-byte elements");
