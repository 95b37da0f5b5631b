// The settings file read with the C library alone (Profile.h): the reader of the POSIX side,
// and of the Windows side where the system's functions would misread the file.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Profile.h"

namespace platform {

namespace {

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

bool SameName(const std::string& a, const char* b) {
    const std::size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ReadProfileFile(const std::string& path, const char* section, const char* key, std::string& value) {
    if (section == nullptr || key == nullptr) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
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
        if (first && line.compare(0, 3, PROFILE_BYTE_ORDER_MARK) == 0) line.erase(0, 3);
        first = false;
        std::string text = Trim(line);
        line.clear();
        if (text.empty() || text[0] == ';') continue;
        if (text[0] == '[') {
            std::size_t close = text.find(']');
            std::string name = Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = SameName(name, section);
            continue;
        }
        if (!inSection) continue;
        std::size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        if (!SameName(Trim(text.substr(0, equals)), key)) continue;
        value = Trim(text.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        found = true;
    }
    std::fclose(file);
    return found;
}

}  // namespace platform
