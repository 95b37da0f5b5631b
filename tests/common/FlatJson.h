// Reads one flat JSON object (string and integer values, as the koru command writes them)
// for tests that check its --json output. A malformed line gives false, never a guess.
#pragma once

#include <map>
#include <string>

struct FlatJsonValue {
    bool isText = false;
    std::string text;        // the decoded string, UTF-8
    long long number = 0;
};

class FlatJson {
public:
    static bool Parse(const std::string& line, FlatJson& out);

    bool Has(const std::string& key) const { return m_fields.count(key) != 0; }
    // "" / 0 for a missing key or one of the other kind.
    std::string Text(const std::string& key) const;
    long long Number(const std::string& key, long long missing = -999999) const;
    const std::map<std::string, FlatJsonValue>& Fields() const { return m_fields; }

private:
    std::map<std::string, FlatJsonValue> m_fields;
};
