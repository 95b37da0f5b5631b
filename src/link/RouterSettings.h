// The router values the control sets through its properties and the link code reads: the
// router address and port, which take precedence over the "MSGROUTER" settings when both
// are set, and the router switch that link selection reads when a session opens. The
// control writes them on the cash register's thread; the controller reads them on its own.
//
//   SetRouterSwitch(1); SetRouterIpAddress("10.0.0.5"); SetRouterPort(6001);
//   if (RouterSwitch() != 0) { /* router link */ }
#pragma once

#include <cstddef>
#include <cstdint>

// Room of the router address, terminator included.
constexpr std::size_t ROUTER_ADDRESS_SIZE = 30;

// Stores the address cut to ROUTER_ADDRESS_SIZE - 1 characters, the rest zero; null or ""
// clears it.
void SetRouterIpAddress(const char* address);
// Copies the address into `out` (always terminated, empty when none is set).
void GetRouterIpAddress(char* out, std::size_t size);

void SetRouterPort(std::uint16_t port);
std::uint16_t RouterPort();

void SetRouterSwitch(std::int32_t value);
std::int32_t RouterSwitch();
