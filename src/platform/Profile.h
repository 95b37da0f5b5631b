// The settings file: reads ".\koru.ini" (here "./koru.ini" in the working folder) with the
// semantics of the Windows profile functions. Nothing is cached: every call reads the
// file, so a changed setting takes effect at the next read. Any thread may call.
#pragma once

#include "platform/Types.h"

namespace platform {

// The settings file of the component, relative to the working folder.
extern const char* const KORU_INI_FILE;

// Copies the value of `key` in `section` (both matched without regard to case) into
// `out`, cut to size - 1 characters and always terminated; `defaultValue` (or "") when
// the file, the section or the key is missing. Leading and trailing blanks of the value
// are dropped and one pair of enclosing quotes is removed. Returns the number of
// characters copied, without the terminator.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* out, DWORD size,
                               const char* fileName);

// Whether the settings file is there to be read; without it every read gives its default.
bool ProfileFileExists(const char* fileName);

// Reads an integer value: leading blanks, an optional sign, then decimal digits up to the
// first other character. `defaultValue` when the key is missing or holds no digits.
UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* fileName);

}  // namespace platform
