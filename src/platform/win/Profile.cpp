#include "platform/Profile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/Win32.h"

namespace platform {

// The leading dot and backslash matter: the profile calls look for a bare file name in the Windows
// directory.
const char* const KORU_INI_FILE = ".\\koru.ini";

namespace {

// The system's functions take a UTF-8 byte order mark for text of the first line, which
// hides the first section: a file that starts with one is read as the other systems read it.
bool StartsWithByteOrderMark(const char* fileName) {
    if (fileName == nullptr) return false;
    std::FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr) return false;
    char start[sizeof PROFILE_BYTE_ORDER_MARK - 1] = {};
    const bool marked = std::fread(start, 1, sizeof start, file) == sizeof start &&
                        std::memcmp(start, PROFILE_BYTE_ORDER_MARK, sizeof start) == 0;
    std::fclose(file);
    return marked;
}

// The file's UTF-8 text in the ANSI code page, as the system's functions give text; bytes
// that are not UTF-8 stay as they are.
std::string Ansi(const std::string& utf8) {
    if (utf8.empty()) return utf8;
    const int length = static_cast<int>(utf8.size());
    const int wide = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (wide <= 0) return utf8;
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, text.data(), wide);
    const int narrow = ::WideCharToMultiByte(CP_ACP, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) return utf8;
    std::string ansi(static_cast<std::size_t>(narrow), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), wide, ansi.data(), narrow, nullptr, nullptr);
    return ansi;
}

DWORD Copy(const std::string& value, char* out, DWORD size) {
    const std::size_t length = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(out, value.data(), length);
    out[length] = '\0';
    return static_cast<DWORD>(length);
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* out, DWORD size,
                               const char* fileName) {
    if (out == nullptr || size == 0) return 0;
    std::string value;
    if (ProfileOverride(section, key, value)) return Copy(value, out, size);
    if (!StartsWithByteOrderMark(fileName)) {
        return ::GetPrivateProfileStringA(section, key, defaultValue != nullptr ? defaultValue : "", out, size, fileName);
    }
    if (ReadProfileFile(fileName, section, key, value)) return Copy(Ansi(value), out, size);
    return Copy(defaultValue != nullptr ? defaultValue : "", out, size);
}

bool ProfileFileExists(const char* fileName) {
    if (fileName == nullptr) return false;
    const ::DWORD attributes = ::GetFileAttributesA(fileName);
    // A directory counts as absent, as does a path whose attributes cannot be read.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* fileName) {
    std::string value;
    if (ProfileOverride(section, key, value)) return ProfileIntFromText(value, defaultValue);
    if (!StartsWithByteOrderMark(fileName)) return ::GetPrivateProfileIntA(section, key, defaultValue, fileName);
    if (!ReadProfileFile(fileName, section, key, value)) return static_cast<UINT>(defaultValue);
    return ProfileIntFromText(value, defaultValue);
}

}  // namespace platform
