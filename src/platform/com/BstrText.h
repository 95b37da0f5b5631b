// Moving texts between the component's byte strings and BSTR: ANSI (Windows-1252) for the
// control's properties and arguments, UTF-8 for command-line programs. Written only in
// terms of the string and code page calls, so it serves any thread and any platform.
#pragma once

#include <string>

#include "platform/com/Bstr.h"

namespace platform {

// A new string from `length` ANSI bytes (-1: up to the terminator); zero bytes inside the
// length are kept. An empty text gives an empty, non-null string; null when memory is short.
BSTR AnsiToBstr(const char* text, int length = -1);

// Writes the ANSI form of `text` into `buffer` of `size` bytes, cut to fit and always
// terminated; a null string gives "". Returns the bytes written without the terminator.
int BstrToAnsi(BSTR text, char* buffer, int size);

// A new string from UTF-8 (-1: up to the terminator); malformed bytes become U+FFFD.
BSTR Utf8ToBstr(const char* text, int length = -1);

// The UTF-8 form of `text` (a null string gives "").
std::string BstrToUtf8(BSTR text);

}  // namespace platform
