/*
 * Forwards string allocation, release and length queries to the system's BSTR functions, so these
 * strings are real BSTRs to Windows COM.
 */
#include "platform/com/Bstr.h"

#include "platform/com/win/Ole.h"

// The casts below reinterpret text in place, which needs both character types to have the same
// size.
static_assert(sizeof(platform::OLECHAR) == sizeof(::OLECHAR));

namespace platform {

BSTR SysAllocString(LPCOLESTR text) { return reinterpret_cast<BSTR>(::SysAllocString(ToSystem(text))); }

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
    return reinterpret_cast<BSTR>(::SysAllocStringLen(ToSystem(text), length));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) {
    return reinterpret_cast<BSTR>(::SysAllocStringByteLen(bytes, length));
}

void SysFreeString(BSTR text) { ::SysFreeString(ToSystem(text)); }

UINT SysStringLen(BSTR text) { return ::SysStringLen(ToSystem(text)); }

UINT SysStringByteLen(BSTR text) { return ::SysStringByteLen(ToSystem(text)); }

}  // namespace platform
