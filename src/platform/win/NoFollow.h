// Opening a file by name on Windows without following a reparse point (a symbolic link, a
// junction) at its last component: the component's own files (PrivateFile, FileSync) are
// opened so, from whichever thread uses them. Included after the platform headers, as
// Win32.h is.
#pragma once

#include "platform/win/Win32.h"

namespace platform {

// The code a reparse point refused at the last component is reported with.
constexpr ::DWORD LINK_REFUSED = ERROR_CANT_RESOLVE_FILENAME;

// CreateFileA of `path` with `access`, `share` and `disposition`, opening a reparse point
// itself instead of what it names; one found is closed again and refused with LINK_REFUSED.
// The handle is not inherited by programs the process starts. INVALID_HANDLE_VALUE on
// failure, with the error code in `error`.
::HANDLE OpenNotFollowing(const char* path, ::DWORD access, ::DWORD share, ::DWORD disposition, int* error);

}  // namespace platform
