// The settings given in code (Profile.h), shared by both systems' profile readers, and the
// integer rule both apply to a value.
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/Profile.h"

namespace platform {

namespace {

// A null name reads as the empty string. The cast keeps bytes above 127 from reaching tolower as
// negative values.
std::string Lower(const char* text) {
    std::string lower = text != nullptr ? text : "";
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Guards the map below; readers copy a value out while they hold it.
std::mutex overridesLock;
// Keyed by "section\nkey" in lower case.
std::map<std::string, std::string> overrides;

// The line feed keeps pairs apart: "ab" with "c" and "a" with "bc" get different keys.
std::string Key(const char* section, const char* key) { return Lower(section) + "\n" + Lower(key); }

}  // namespace

void SetProfileOverride(const char* section, const char* key, const char* value) {
    std::lock_guard<std::mutex> lock(overridesLock);
    // Tested first, so a null section clears the whole map whatever the other arguments are.
    if (section == nullptr) {
        overrides.clear();
    } else if (value == nullptr) {
        overrides.erase(Key(section, key));
    } else {
        overrides[Key(section, key)] = value;
    }
}

bool HasProfileOverrides() {
    std::lock_guard<std::mutex> lock(overridesLock);
    return !overrides.empty();
}

bool ProfileOverride(const char* section, const char* key, std::string& value) {
    if (section == nullptr || key == nullptr) return false;
    std::lock_guard<std::mutex> lock(overridesLock);
    const auto found = overrides.find(Key(section, key));
    // Without an entry `value` keeps what the caller had in it.
    if (found == overrides.end()) return false;
    value = found->second;
    return true;
}

UINT ProfileIntFromText(const std::string& value, int defaultValue) {
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
    bool negative = false;
    // Steps past one sign of either kind, so "+-5" has no digit next and gives the default.
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    if (i >= value.size() || !std::isdigit(static_cast<unsigned char>(value[i]))) {
        return static_cast<UINT>(defaultValue);
    }
    // Saturates instead of overflowing on absurdly long digit strings.
    std::int64_t number = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
        number = number * 10 + (value[i] - '0');
        // Capping after each digit keeps the next multiplication by ten well inside 64 bits.
        if (number > 0xFFFFFFFFll) number = 0xFFFFFFFFll;
    }
    if (negative) number = -number;
    // A negative number wraps modulo 2^32: "-5" returns 4294967291, which a cast to int turns back
    // into -5.
    return static_cast<UINT>(static_cast<std::uint32_t>(number));
}

}  // namespace platform
