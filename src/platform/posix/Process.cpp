#include "platform/Process.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace platform {

const char* const PLATFORM_NAME = "POSIX";

const char* const PATH_SEPARATOR = "/";

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
    char path[4096];
    if (::getcwd(path, sizeof path) == nullptr) {
        t_lastError = ERROR_GEN_FAILURE;
        return 0;
    }
    const std::size_t length = std::strlen(path);
    // A missing or too small buffer stays untouched and the needed size, terminator included, is
    // returned: "/app" needs 5, while success returns 4.
    if (buffer == nullptr || size <= length) return static_cast<DWORD>(length + 1);
    std::memcpy(buffer, path, length + 1);
    return static_cast<DWORD>(length);
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

}  // namespace platform
