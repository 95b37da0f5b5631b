#include "platform/Profile.h"

#include <cstring>
#include <string>

#include "platform/win/Win32.h"

namespace platform {

const char* const KORU_INI_FILE = ".\\koru.ini";

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* out, DWORD size,
                               const char* fileName) {
    std::string given;
    if (out != nullptr && size > 0 && ProfileOverride(section, key, given)) {
        const std::size_t length = given.size() < size - 1 ? given.size() : size - 1;
        std::memcpy(out, given.data(), length);
        out[length] = '\0';
        return static_cast<DWORD>(length);
    }
    return ::GetPrivateProfileStringA(section, key, defaultValue != nullptr ? defaultValue : "", out, size, fileName);
}

bool ProfileFileExists(const char* fileName) {
    if (fileName == nullptr) return false;
    const ::DWORD attributes = ::GetFileAttributesA(fileName);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* fileName) {
    std::string given;
    if (ProfileOverride(section, key, given)) return ProfileIntFromText(given, defaultValue);
    return ::GetPrivateProfileIntA(section, key, defaultValue, fileName);
}

}  // namespace platform
