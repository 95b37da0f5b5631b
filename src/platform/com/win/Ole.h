// The OLE headers for the COM layer's Windows files, after the platform's own headers, and
// the conversions between the layer's types and the system's, which share their layouts.
// The conversions are casts only, so any thread may use them.
#pragma once

#include "platform/win/Win32.h"

#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>

namespace platform {

inline ::IUnknown* ToSystem(IUnknown* object) { return reinterpret_cast<::IUnknown*>(object); }
inline const ::GUID& ToSystem(REFGUID guid) { return reinterpret_cast<const ::GUID&>(guid); }
inline ::BSTR ToSystem(BSTR text) { return reinterpret_cast<::BSTR>(text); }
inline const ::OLECHAR* ToSystem(LPCOLESTR text) { return reinterpret_cast<const ::OLECHAR*>(text); }
inline ::VARIANT* ToSystem(VARIANT* value) { return reinterpret_cast<::VARIANT*>(value); }
inline const ::VARIANT* ToSystem(const VARIANT* value) { return reinterpret_cast<const ::VARIANT*>(value); }

}  // namespace platform
