#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win/NoFollow.h"

namespace platform {

std::intptr_t OpenPrivateAppend(const char* path, int* error, bool othersMayWrite) {
    // A handle of the default security is not inherited by programs the till starts. The file
    // takes its access from the folder: Windows has no mode of its own for it.
    const ::DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (othersMayWrite ? FILE_SHARE_WRITE : 0);
    const ::HANDLE file = OpenNotFollowing(path, FILE_APPEND_DATA, share, OPEN_ALWAYS, error);
    if (file == INVALID_HANDLE_VALUE) return NO_PRIVATE_FILE;
    return reinterpret_cast<std::intptr_t>(file);
}

std::FILE* OpenPrivateAppendStream(const char* path, int* error) {
    const std::intptr_t handle = OpenPrivateAppend(path, error);
    if (handle == NO_PRIVATE_FILE) return nullptr;
    const int fd = ::_open_osfhandle(handle, _O_APPEND | _O_WRONLY | _O_TEXT);
    if (fd < 0) {
        *error = static_cast<int>(ERROR_TOO_MANY_OPEN_FILES);
        ::CloseHandle(reinterpret_cast<::HANDLE>(handle));
        return nullptr;
    }
    std::FILE* stream = ::_fdopen(fd, "a");
    if (stream == nullptr) {
        *error = static_cast<int>(ERROR_TOO_MANY_OPEN_FILES);
        ::_close(fd);
    }
    return stream;
}

bool IsLinkRefused(int error) { return static_cast<::DWORD>(error) == LINK_REFUSED; }

std::string PrivateFileErrorText(int error) {
    if (IsLinkRefused(error)) return "a reparse point (link), not followed";
    char text[512] = {};
    const ::DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                            static_cast<::DWORD>(error), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
}

// A folder's access on Windows is a list of rules for users and groups, not a mode: nothing
// here reads it, and the README says so.
std::string FolderWarning(const char*) { return ""; }

}  // namespace platform
