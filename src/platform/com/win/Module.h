// The module that holds this code (koru.dll): its path, and its type library, which is
// linked in as resource 1. Any thread may ask.
#pragma once

#include <string>

#include "platform/com/win/Ole.h"

namespace platform {

// The full path of the module, or an empty text when it cannot be found.
std::wstring ModulePath();

// The module's type library, loaded once and kept for the life of the process (with one
// reference per call for the caller), or null when the module has none.
::ITypeLib* ModuleTypeLibrary();

}  // namespace platform
