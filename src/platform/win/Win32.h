// The Win32 headers for the platform layer's Windows files, with the few macros that
// would rename the layer's own functions set aside. A Windows file includes its platform
// header first and this one after it, so the layer's constants are declared before the
// Win32 macros of the same names (and the same values) exist.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// The layer's interface marker has the system's meaning; the system headers define it
// again, with the rest of their family, only where it is not yet defined.
#undef STDMETHODCALLTYPE
#include <winsock2.h>
#include <windows.h>

namespace platform {

// The layer's handle types carry the Win32 handle values unchanged.
template <class Handle>
inline ::HANDLE ToWin32(Handle handle) {
    return reinterpret_cast<::HANDLE>(handle);
}
template <class Handle>
inline Handle FromWin32(::HANDLE handle) {
    return reinterpret_cast<Handle>(handle);
}

}  // namespace platform
