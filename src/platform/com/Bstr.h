// Strings as object interfaces pass them: UTF-16 text with its length stored in front,
// allocated by whoever produces it (a property getter) and freed by whoever receives it
// (the caller). A null string is a valid, empty string. Any thread may allocate and free.
#pragma once

#include "platform/com/ComTypes.h"

namespace platform {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// A literal of OLECHAR text: OLESTR("KORU.KoruCtrl").
#define OLESTR(text) u##text

// A copy of the zero-terminated `text`; null for a null `text` or when memory is short.
BSTR SysAllocString(LPCOLESTR text);
// A string of `length` characters copied from `text`, or zero-filled when `text` is null;
// null when memory is short.
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
// A string holding exactly `length` bytes copied from `bytes` (zero-filled when null),
// followed by a terminator; its character length is `length` / 2.
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
void SysFreeString(BSTR text);
// Characters without the terminator; 0 for a null string. Embedded zeros count.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

}  // namespace platform
