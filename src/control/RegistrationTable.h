// The entries that registering the control's module writes to the system registry, kept as
// data: the Windows build's registrar writes them, and here the class registry of the COM
// layer is filled from the ProgIDs they name. "%MODULE%" stands for the module's path,
// "%CLSID%" and "%LIBID%" for the identifiers in registry form. Read-only, any thread.
#pragma once

#include <cstddef>

#include "platform/com/ClassRegistry.h"

using RegistrationEntry = platform::RegistryEntry;

extern const RegistrationEntry KORU_CTRL_REGISTRATION[];
extern const std::size_t KORU_CTRL_REGISTRATION_COUNT;

extern const char* const KORU_CTRL_PROGID;
extern const char* const KORU_CTRL_VERSION_INDEPENDENT_PROGID;
extern const char* const KORU_CTRL_CLSID_TEXT;
extern const char* const KORU_LIBID_TEXT;
