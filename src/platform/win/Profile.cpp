/*
 * Reads settings from an INI file through the Win32 profile calls and tells whether such a file is
 * there.
 */
#include "platform/Profile.h"

#include "platform/win/Win32.h"

namespace platform {

// The leading dot and backslash matter: the profile calls look for a bare file name in the Windows
// directory.
const char* const KORU_INI_FILE = ".\\koru.ini";

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* out, DWORD size,
                               const char* fileName) {
    return ::GetPrivateProfileStringA(section, key, defaultValue != nullptr ? defaultValue : "", out, size, fileName);
}

bool ProfileFileExists(const char* fileName) {
    if (fileName == nullptr) return false;
    const ::DWORD attributes = ::GetFileAttributesA(fileName);
    // A directory counts as absent, as does a path whose attributes cannot be read.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* fileName) {
    return ::GetPrivateProfileIntA(section, key, defaultValue, fileName);
}

}  // namespace platform
