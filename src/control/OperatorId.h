// The operator id that transfer and administration commands carry: four characters, a
// shorter id filled up with spaces. The control's thread keeps the last one given and
// sends it again with a command that brings none.
#pragma once

#include <cstddef>

constexpr int OPER_ID_SIZE = 4;

// Writes the first four characters of `text` (length `length`), then spaces up to four,
// then a terminator: out must hold five bytes. A null or empty text gives four spaces.
void FormatOperatorId(const char* text, std::size_t length, char (&out)[OPER_ID_SIZE + 1]);
