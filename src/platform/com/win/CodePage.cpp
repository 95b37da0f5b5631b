#include "platform/com/CodePage.h"

#include "platform/com/win/Ole.h"

namespace platform {
namespace {

// The component's ANSI texts are Windows-1252 whatever the machine's own code page is, so
// a till configured for another one still shows Æ Ø Å as the terminal sends them.
UINT SystemCodePage(UINT codePage) { return codePage == CP_ACP ? CP_WINDOWS_1252 : codePage; }

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source, int sourceLength, OLECHAR* destination,
                        int destinationSize) {
    return ::MultiByteToWideChar(SystemCodePage(codePage), flags, source, sourceLength,
                                 reinterpret_cast<::WCHAR*>(destination), destinationSize);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const OLECHAR* source, int sourceLength, char* destination,
                        int destinationSize, const char* defaultChar, BOOL* usedDefaultChar) {
    ::BOOL used = FALSE;
    const int result = ::WideCharToMultiByte(SystemCodePage(codePage), flags,
                                             reinterpret_cast<const ::WCHAR*>(source), sourceLength, destination,
                                             destinationSize, defaultChar, usedDefaultChar != nullptr ? &used : nullptr);
    if (usedDefaultChar != nullptr) *usedDefaultChar = used;
    return result;
}

}  // namespace platform
