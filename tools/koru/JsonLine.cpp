/*
 * Collects the fields as text without the outer braces, which Text adds. Each Add writes the key
 * through Key, then the value, and returns the object so that calls can be chained.
 */
#include "JsonLine.h"

#include <cstdio>

void JsonLine::Key(const char* key) {
    if (!m_fields.empty()) m_fields += ',';
    m_fields += Quote(key);
    m_fields += ':';
}

JsonLine& JsonLine::Add(const char* key, const std::string& text) {
    Key(key);
    m_fields += Quote(text);
    return *this;
}

JsonLine& JsonLine::Add(const char* key, std::int64_t number) {
    Key(key);
    m_fields += std::to_string(number);
    return *this;
}

std::string JsonLine::Quote(const std::string& text) {
    std::string out = "\"";
    // The unsigned type matters: as negative chars, UTF-8 bytes from 0x80 up would pass the test
    // for control characters.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}
