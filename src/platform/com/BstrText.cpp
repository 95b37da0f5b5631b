/*
 * Converts text between byte strings and BSTRs, which carry their own length. Both functions that
 * make a BSTR share Convert and differ only in the code page they pass; it measures, allocates,
 * then fills. BstrToUtf8 also measures first, while BstrToAnsi writes straight into the caller's
 * buffer and cuts the text to fit.
 */
#include "platform/com/BstrText.h"

#include <cstring>

#include "platform/com/CodePage.h"

namespace platform {
namespace {

BSTR Convert(UINT codePage, const char* text, int length) {
    if (text == nullptr) return SysAllocStringLen(nullptr, 0);
    if (length < 0) length = static_cast<int>(std::strlen(text));
    if (length == 0) return SysAllocStringLen(nullptr, 0);
    const int needed = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    if (needed <= 0) return nullptr;
    // The explicit source length keeps the terminator out of `needed`; SysAllocStringLen adds room
    // for one itself.
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(needed));
    if (result == nullptr) return nullptr;
    MultiByteToWideChar(codePage, 0, text, length, result, needed);
    return result;
}

}  // namespace

BSTR AnsiToBstr(const char* text, int length) { return Convert(CP_ACP, text, length); }

BSTR Utf8ToBstr(const char* text, int length) { return Convert(CP_UTF8, text, length); }

int BstrToAnsi(BSTR text, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    const UINT length = SysStringLen(text);
    if (length == 0) return 0;
    // Every character becomes at most one byte, so this many characters always fit.
    const int characters = length < static_cast<UINT>(size - 1) ? static_cast<int>(length) : size - 1;
    // A size of 1 leaves room for the terminator only, and the conversion rejects a length of 0.
    if (characters == 0) return 0;
    // Ten characters with a size of 4 are cut to three, so the terminator lands at index 3 at the
    // latest.
    const int written = WideCharToMultiByte(CP_ACP, 0, text, characters, buffer, size - 1, nullptr, nullptr);
    buffer[written] = '\0';
    return written;
}

std::string BstrToUtf8(BSTR text) {
    const UINT length = SysStringLen(text);
    if (length == 0) return std::string();
    const int characters = static_cast<int>(length);
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, characters, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string result(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, characters, result.data(), needed, nullptr, nullptr);
    return result;
}

}  // namespace platform
