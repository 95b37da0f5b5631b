// Facts of the running process: its working folder, the path separator of file names and
// the calling thread's last system error value.
#pragma once

#include "platform/Types.h"

namespace platform {

// The name of the platform, as the control's Version text ends with it ("POSIX", "Windows").
extern const char* const PLATFORM_NAME;

// The separator placed between a folder and a file name ("/" here, "\\" on Windows).
extern const char* const PATH_SEPARATOR;

// Copies the working folder into `buffer`: the number of characters copied without the
// terminator, 0 on failure, or the size needed when `size` is too small.
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);

// The number the system knows this process by.
unsigned long CurrentProcessId();

// The calling thread's last error value, as the Windows functions set it.
DWORD GetLastError();
void SetLastError(DWORD error);

}  // namespace platform
