#include "platform/Profile.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

const char* const KORU_INI_FILE = "./koru.ini";

namespace {

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Finds the value of section/key in the file; false when the file, section or key is missing.
bool LookUp(const char* section, const char* key, const char* fileName, std::string& value) {
    if (section == nullptr || key == nullptr || fileName == nullptr) return false;
    if (ProfileOverride(section, key, value)) return true;
    std::FILE* file = std::fopen(SettingsPath(fileName).c_str(), "r");
    if (file == nullptr) return false;
    bool inSection = false;
    bool found = false;
    bool first = true;
    std::string line;
    char chunk[512];
    while (!found) {
        // Zeroed first, so a line feed found in the chunk was read by this call.
        std::memset(chunk, 0, sizeof chunk);
        if (std::fgets(chunk, sizeof chunk, file) == nullptr) break;
        const bool lineEnds = std::memchr(chunk, '\n', sizeof chunk) != nullptr || std::feof(file);
        // A NUL byte in the file ends the text of its line, not the line.
        line += chunk;
        if (!lineEnds) continue;
        // Some editors save the file with a UTF-8 byte order mark, which would hide the first section.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        std::string text = Trim(line);
        line.clear();
        if (text.empty() || text[0] == ';') continue;
        if (text[0] == '[') {
            std::size_t close = text.find(']');
            std::string name = Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = strcasecmp(name.c_str(), section) == 0;
            continue;
        }
        if (!inSection) continue;
        std::size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        if (strcasecmp(Trim(text.substr(0, equals)).c_str(), key) != 0) continue;
        value = Trim(text.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        found = true;
    }
    std::fclose(file);
    return found;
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
