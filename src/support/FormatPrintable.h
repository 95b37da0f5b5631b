// Renders raw protocol bytes for a trace line: printable bytes and line feeds as they are,
// every other byte as "<XX>" in uppercase hexadecimal. Used by the serial link and the
// host link on whichever thread traces.
#pragma once

#include <cstddef>

// Stops at the end of the source or when the next item would not fit together with the
// terminator; the output is always terminated when outSize is at least 1.
void FormatPrintable(const unsigned char* source, int sourceLength, char* out, std::size_t outSize);
