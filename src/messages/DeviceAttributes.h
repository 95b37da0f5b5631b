// The device attributes message ('a', 51 bytes) that tells the terminal what the cash
// register can do. The control builds it once, on its own thread, from the
// "DEVICEATTRIBUTES" section of the settings file and keeps it in the session data store;
// its properties later change single fields at the positions below, and the controller
// sends the stored bytes unchanged.
//
// Usage: `if (!ReadDeviceAttributes()) Trace(1, "...");` in the control's constructor.
#pragma once

#include <cstdint>

constexpr int DA_VENDOR_INFO_POSITION = 17;          // 6 bytes
constexpr int DA_ECR_VERSION_POSITION = 23;          // 6 bytes
constexpr int DA_ECR_VERSION_SIZE = 6;
constexpr int DA_PRINTER_WIDTH_POSITION = 43;        // 2 digits
constexpr int DA_DISPLAY_WIDTH_POSITION = 45;        // 2 digits
constexpr int DA_BACKUP_SOLUTION_POSITION = 49;      // '!' or space
constexpr int DA_CUTTER_POSITION = 50;               // '1' or space

// Builds the message from the settings and stores it with SetDeviceAttributes. Returns
// false, storing nothing, when the printer width is neither 0 nor 18 to 99 or the display
// width is not 10 to 99; the store then keeps what it held, and `failure` (when given)
// receives KORU_ERR_INVALID_PRINTER_WIDTH or KORU_ERR_INVALID_DISPLAY_WIDTH.
bool ReadDeviceAttributes(std::int32_t* failure = nullptr);
