#include "support/PortSetting.h"

#include "platform/Profile.h"
#include "support/Logger.h"

namespace {

constexpr std::int64_t PORT_MAX = 65535;

}  // namespace

std::uint16_t ReadPortSetting(const char* section, const char* key, std::uint16_t defaultValue, const char* traceName) {
    // Read as a signed number: "-1" must not pass as 65535 or as a large unsigned value.
    const auto value = static_cast<std::int32_t>(
        platform::GetPrivateProfileIntA(section, key, defaultValue, platform::KORU_INI_FILE));
    if (value >= 1 && value <= PORT_MAX) return static_cast<std::uint16_t>(value);
    if (value == defaultValue) return defaultValue;
    Trace(1, "%s ERROR: parameter %s in Section %s in ini file is not a port from 1 to 65535: %d, taken as missing",
          traceName, key, section, value);
    return defaultValue;
}
