// The settings file's unusable lines (Profile.h), found with the C library alone, so both
// systems report the same lines.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Profile.h"

namespace platform {

namespace {

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// A stray line is shown only in part: it could be anything, up to a whole file.
std::string Shown(const std::string& text) {
    constexpr std::size_t LIMIT = 60;
    return "\"" + (text.size() > LIMIT ? text.substr(0, LIMIT) + "..." : text) + "\"";
}

}  // namespace

std::vector<std::string> ProfileStrayLines(const char* fileName) {
    std::vector<std::string> stray;
    if (fileName == nullptr) return stray;
    std::FILE* file = std::fopen(SettingsPath(fileName).c_str(), "rb");
    if (file == nullptr) return stray;
    bool inSection = false;
    std::string line;
    int number = 0;
    for (int c = 0; c != EOF;) {
        c = std::fgetc(file);
        if (c != '\n' && c != EOF) {
            line += static_cast<char>(c);
            continue;
        }
        if (c == EOF && line.empty()) break;
        ++number;
        if (number == 1 && line.compare(0, 3, PROFILE_BYTE_ORDER_MARK) == 0) line.erase(0, 3);
        const std::string text = Trimmed(line);
        line.clear();
        if (text.empty() || text[0] == ';') continue;
        if (text[0] == '[') {
            inSection = true;
            continue;
        }
        const char* why = nullptr;
        if (!inSection) {
            why = "before the first section: no setting reads it";
        } else if (text.find('=') == std::string::npos) {
            why = "neither a section, a key, a comment nor blank";
        }
        if (why != nullptr) stray.push_back("line " + std::to_string(number) + ": " + Shown(text) + ", " + why);
    }
    std::fclose(file);
    return stray;
}

}  // namespace platform
