#include "platform/Profile.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

const char* const KORU_INI_FILE = "./koru.ini";

namespace {

// Finds the value of section/key in the file; false when the file, section or key is missing.
bool LookUp(const char* section, const char* key, const char* fileName, std::string& value) {
    if (section == nullptr || key == nullptr || fileName == nullptr) return false;
    if (ProfileOverride(section, key, value)) return true;
    return ReadProfileFile(SettingsPath(fileName), section, key, value);
}

}  // namespace

bool ProfileFileExists(const char* fileName) {
    if (fileName == nullptr) return false;
    std::FILE* file = std::fopen(SettingsPath(fileName).c_str(), "r");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* out, DWORD size,
                               const char* fileName) {
    if (out == nullptr || size == 0) return 0;
    std::string value;
    if (!LookUp(section, key, fileName, value)) value = defaultValue != nullptr ? defaultValue : "";
    // The size is at least 1 here, so size - 1 cannot wrap. With size 4, "COM12" is cut to "COM"
    // and 3 is returned.
    const std::size_t length = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(out, value.data(), length);
    out[length] = '\0';
    return static_cast<DWORD>(length);
}

UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* fileName) {
    std::string value;
    if (!LookUp(section, key, fileName, value)) return static_cast<UINT>(defaultValue);
    return ProfileIntFromText(value, defaultValue);
}

}  // namespace platform
