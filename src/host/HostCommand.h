// One command for the host back end's worker thread, queued by the controller thread (or
// by the worker itself) and copied whole through the worker's command queue.
#pragma once

#include <cstdint>

#include "host/HostMessage.h"

constexpr std::int32_t HOST_CMD_CONNECT = 1;
constexpr std::int32_t HOST_CMD_SEND_MESSAGE = 2;
constexpr std::int32_t HOST_CMD_CLOSE = 3;
constexpr std::int32_t HOST_CMD_DISCONNECT = 4;

struct HostCommand {
    std::int32_t command;  // HOST_CMD_*
    HostMessage message;   // address and port for a connect; everything for a send
};
