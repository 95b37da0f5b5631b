// Conversion between byte strings and UTF-16 text, in the shape of the Win32 calls. The
// system's ANSI code page (CP_ACP) is Windows-1252, so the letters Æ Ø Å æ ø å are the
// bytes 0xC6 0xD8 0xC5 0xE6 0xF8 0xE5; CP_UTF8 serves command-line programs. Thread-safe;
// failures leave their reason for GetLastError.
#pragma once

#include "platform/com/Bstr.h"

namespace platform {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_WINDOWS_1252 = 1252;
constexpr UINT CP_UTF8 = 65001;

// With this flag malformed UTF-8 fails with ERROR_NO_UNICODE_TRANSLATION instead of
// becoming U+FFFD.
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

// Converts `sourceLength` bytes (-1: up to and including the terminator) into at most
// `destinationSize` characters. Returns the characters written, or with `destinationSize`
// 0 the characters needed; 0 on failure: ERROR_INVALID_PARAMETER (null source, a length
// of 0, an unknown code page) or ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source, int sourceLength, OLECHAR* destination,
                        int destinationSize);

// Converts `sourceLength` characters (-1: up to and including the terminator) into at most
// `destinationSize` bytes, with the same results as above. A character that Windows-1252
// cannot show becomes `defaultChar` (or '?') and sets `*usedDefaultChar`; for CP_UTF8 both
// must be null, and an unpaired surrogate becomes U+FFFD.
int WideCharToMultiByte(UINT codePage, DWORD flags, const OLECHAR* source, int sourceLength, char* destination,
                        int destinationSize, const char* defaultChar, BOOL* usedDefaultChar);

}  // namespace platform
