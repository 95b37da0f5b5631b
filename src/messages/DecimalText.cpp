/*
 * Converts a length-bounded character field, which needs no closing NUL, into a 32-bit number by
 * accumulating in 64 bits and clamping as it goes.
 */
#include "messages/DecimalText.h"

#include <limits>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::int32_t DecimalText::Parse(const char* text, std::size_t length) {
    std::size_t position = 0;
    while (position < length && IsSpace(text[position])) ++position;
    bool negative = false;
    if (position < length && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    constexpr std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t value = 0;
    for (; position < length && text[position] >= '0' && text[position] <= '9'; ++position) {
        value = value * 10 + (text[position] - '0');
        // Clamping after each digit keeps the next step at 21474836489 or less, so 64 bits suffice
        // however many digits follow.
        if (value > limit) value = limit;
    }
    if (negative) return value >= limit ? std::numeric_limits<std::int32_t>::min() : static_cast<std::int32_t>(-value);
    return value >= limit ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(value);
}
