// One JSON object on one line, built field by field in the order they are added, for the
// --json output of koru. Texts are taken as UTF-8 and escaped; the object is flat.
// Used by the main thread only.
#pragma once

#include <cstdint>
#include <string>

class JsonLine {
public:
    JsonLine& Add(const char* key, const std::string& text);
    JsonLine& Add(const char* key, const char* text) { return Add(key, std::string(text)); }
    JsonLine& Add(const char* key, std::int64_t number);
    JsonLine& Add(const char* key, int number) { return Add(key, static_cast<std::int64_t>(number)); }
    // The object, without a line end.
    std::string Text() const { return "{" + m_fields + "}"; }

    // `text` as a JSON string, quotes included: control characters, the quote and the
    // backslash escaped, everything else passed through.
    static std::string Quote(const std::string& text);

private:
    void Key(const char* key);
    std::string m_fields;
};
