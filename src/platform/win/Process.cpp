/*
 * Supplies the Windows names and forwards directory, process id and last-error calls; the error
 * value is the system's own, kept per thread.
 */
#include "platform/Process.h"

#include "platform/win/Win32.h"

namespace platform {

const char* const PLATFORM_NAME = "Windows";

const char* const PATH_SEPARATOR = "\\";

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) { return ::GetCurrentDirectoryA(size, buffer); }

unsigned long CurrentProcessId() { return ::GetCurrentProcessId(); }

DWORD GetLastError() { return ::GetLastError(); }

void SetLastError(DWORD error) { ::SetLastError(error); }

}  // namespace platform
