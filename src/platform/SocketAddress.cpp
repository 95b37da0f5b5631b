#include <cstring>

#include "platform/Socket.h"

namespace platform {

// Four decimal parts only, each 0 to 255, alike on every system: the settings give a dotted
// address, and the other forms a system's own parser takes (a single number, octal parts)
// are refused.
std::uint32_t inet_addr(const char* text) {
    if (text == nullptr) return INADDR_NONE;
    std::uint32_t parts[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.') return INADDR_NONE;
        int digits = 0;
        std::uint32_t value = 0;
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + static_cast<std::uint32_t>(*p++ - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return INADDR_NONE;
        parts[i] = value;
    }
    if (*p != '\0') return INADDR_NONE;
    const unsigned char bytes[4] = {static_cast<unsigned char>(parts[0]), static_cast<unsigned char>(parts[1]),
                                    static_cast<unsigned char>(parts[2]), static_cast<unsigned char>(parts[3])};
    std::uint32_t address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

}  // namespace platform
