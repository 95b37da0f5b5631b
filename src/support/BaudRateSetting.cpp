/*
 * Reads the configured line speed and accepts it only when it equals one of a fixed list of rates.
 */
#include "support/BaudRateSetting.h"

#include "platform/Profile.h"

namespace {

constexpr std::int32_t DEFAULT_BAUD_RATE = 9600;
constexpr std::int32_t BAUD_RATES[] = {110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
                                       38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};

}  // namespace

bool ReadBaudRateSetting(std::int32_t* rate) {
    const auto value = static_cast<std::int32_t>(
        platform::GetPrivateProfileIntA("TERMINAL", "BaudRate", DEFAULT_BAUD_RATE, platform::KORU_INI_FILE));
    // Written before the check, so a caller told false still gets the refused rate, say 9601.
    if (rate != nullptr) *rate = value;
    for (const std::int32_t allowed : BAUD_RATES) {
        if (value == allowed) return true;
    }
    return false;
}
