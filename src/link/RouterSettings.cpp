/*
 * Keeps the router address under a mutex and the port and switch as separate atomics, so a reader
 * on another thread gets a whole address but may pair a new one with the old port.
 */
#include "link/RouterSettings.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_addressLock;
char g_address[ROUTER_ADDRESS_SIZE] = {};
std::atomic<std::uint16_t> g_port{0};
std::atomic<std::int32_t> g_switch{0};

}  // namespace

void SetRouterIpAddress(const char* address) {
    std::lock_guard<std::mutex> lock(g_addressLock);
    std::memset(g_address, 0, sizeof g_address);
    if (address == nullptr) return;
    // Stops one byte short of the buffer, so the zeros written above leave a terminator: a
    // 40-character address keeps its first 29.
    std::size_t length = strnlen(address, sizeof g_address - 1);
    std::memcpy(g_address, address, length);
}

void GetRouterIpAddress(char* out, std::size_t size) {
    if (out == nullptr || size == 0) return;
    std::lock_guard<std::mutex> lock(g_addressLock);
    std::size_t length = strnlen(g_address, sizeof g_address);
    if (length > size - 1) length = size - 1;
    std::memcpy(out, g_address, length);
    out[length] = '\0';
}

void SetRouterPort(std::uint16_t port) { g_port.store(port); }

std::uint16_t RouterPort() { return g_port.load(); }

void SetRouterSwitch(std::int32_t value) { g_switch.store(value); }

std::int32_t RouterSwitch() { return g_switch.load(); }
