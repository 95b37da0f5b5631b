/*
 * Renders bytes as text, writing those outside printable ASCII, line feed excepted, as hex in
 * angle brackets.
 */
#include "support/FormatPrintable.h"

void FormatPrintable(const unsigned char* source, int sourceLength, char* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    static const char kHex[] = "0123456789ABCDEF";
    std::size_t used = 0;
    for (int i = 0; source != nullptr && i < sourceLength; ++i) {
        const unsigned char byte = source[i];
        const bool plain = (byte >= 0x20 && byte <= 0x7E) || byte == 0x0A;
        const std::size_t width = plain ? 1 : 4;
        // The extra 1 reserves room for the terminator. Output stops before a byte that does not
        // fit whole, so a form such as <1B> is never cut.
        if (used + width + 1 > outSize) break;
        if (plain) {
            out[used++] = static_cast<char>(byte);
        } else {
            out[used++] = '<';
            out[used++] = kHex[byte >> 4];
            out[used++] = kHex[byte & 0x0F];
            out[used++] = '>';
        }
    }
    out[used] = '\0';
}
