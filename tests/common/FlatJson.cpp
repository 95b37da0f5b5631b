/*
 * Parses a line that is exactly one JSON object whose values are strings or whole numbers, with no
 * nesting and no spaces between tokens. Parse and ReadString advance one shared index through the
 * line, each leaving it just past what it read. After a failure the fields read so far remain, so
 * the result must be checked before Text or Number is used.
 */
#include "common/FlatJson.h"

#include <cstdlib>

namespace {

// Four hex digits reach at most 0xFFFF, so three bytes are enough. 0xE9 takes the middle branch
// and becomes C3 A9.
void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool ReadString(const std::string& s, std::size_t& i, std::string& out) {
    // The index must stand on the opening quote; on success it ends just after the closing one.
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size()) {
        const char c = s[i++];
        if (c == '"') return true;
        // JSON allows control characters in a string only in escaped form.
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size()) return false;
        const char e = s[i++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (i + 4 > s.size()) return false;
                const std::string hex = s.substr(i, 4);
                // Checked first because strtoul would accept a sign or leading spaces and stop
                // quietly at a bad digit.
                if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
                AppendUtf8(out, static_cast<unsigned>(std::strtoul(hex.c_str(), nullptr, 16)));
                i += 4;
                break;
            }
            default: return false;
        }
    }
    return false;
}

}  // namespace

bool FlatJson::Parse(const std::string& line, FlatJson& out) {
    out.m_fields.clear();
    std::size_t i = 0;
    if (line.empty() || line[i++] != '{') return false;
    if (i < line.size() && line[i] == '}') return i + 1 == line.size();
    while (i < line.size()) {
        std::string key;
        if (!ReadString(line, i, key) || i >= line.size() || line[i++] != ':') return false;
        FlatJsonValue value;
        if (i < line.size() && line[i] == '"') {
            value.isText = true;
            if (!ReadString(line, i, value.text)) return false;
        } else {
            const std::size_t begin = i;
            if (i < line.size() && line[i] == '-') ++i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            // At least one digit is required, so a lone minus, true, null or a nested object fails
            // here. A fraction such as 1.5 stops at the point and fails at the separator check.
            if (i == begin || (i == begin + 1 && line[begin] == '-')) return false;
            value.number = std::strtoll(line.substr(begin, i - begin).c_str(), nullptr, 10);
        }
        // A repeated key fails the whole line instead of replacing the first value.
        if (out.m_fields.count(key) != 0) return false;
        out.m_fields[key] = value;
        if (i >= line.size()) return false;
        const char next = line[i++];
        // Nothing may follow the closing brace, not even a space or line end.
        if (next == '}') return i == line.size();
        // After a comma the loop expects another key, so {"a":1,} fails in ReadString.
        if (next != ',') return false;
    }
    return false;
}

std::string FlatJson::Text(const std::string& key) const {
    const auto found = m_fields.find(key);
    // A number under this key reads as empty, just like a missing key.
    return found != m_fields.end() && found->second.isText ? found->second.text : "";
}

long long FlatJson::Number(const std::string& key, long long missing) const {
    const auto found = m_fields.find(key);
    // A text value counts as missing, even if it consists of digits.
    return found != m_fields.end() && !found->second.isText ? found->second.number : missing;
}
