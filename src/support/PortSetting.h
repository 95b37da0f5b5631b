// Reads a TCP port from the settings file for the link and the host back end. A port
// outside 1 to 65535 would otherwise wrap silently to another port in 16 bits; it is
// traced at level 1 and answered like a missing key. Called on the controller thread.
#pragma once

#include <cstdint>

// The port under `key` of `section`, or `defaultValue` when the key is missing or its value
// is outside 1 to 65535. `traceName` opens the trace line ("CKoruEventController::EventLoop()").
std::uint16_t ReadPortSetting(const char* section, const char* key, std::uint16_t defaultValue, const char* traceName);
