// Reads the decimal value of a short field copied from a received message: leading white
// space is skipped, an optional sign is taken, digits are read up to the first other
// character, and no digits give 0. Used by the parsers on the controller thread.
#pragma once

#include <cstddef>
#include <cstdint>

class DecimalText {
public:
    // A value beyond the 32-bit range is held at INT32_MAX or INT32_MIN (what the C
    // library's conversion gives on the original platform), so an oversized field from
    // the terminal never overflows.
    static std::int32_t Parse(const char* text, std::size_t length);
};
