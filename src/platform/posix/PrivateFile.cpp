#include "platform/PrivateFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/Syscall.h"

namespace platform {

std::intptr_t OpenPrivateAppend(const char* path, int* error, bool) {
    int fd = -1;
    do {
        fd = sys::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return NO_PRIVATE_FILE;
    }
    return fd;
}

std::FILE* OpenPrivateAppendStream(const char* path, int* error) {
    const std::intptr_t fd = OpenPrivateAppend(path, error);
    if (fd == NO_PRIVATE_FILE) return nullptr;
    std::FILE* stream = ::fdopen(static_cast<int>(fd), "a");
    if (stream == nullptr) {
        *error = errno;
        sys::close(static_cast<int>(fd));
    }
    return stream;
}

// O_NOFOLLOW refuses a symbolic link at the last component with ELOOP.
bool IsLinkRefused(int error) { return error == ELOOP; }

std::string PrivateFileErrorText(int error) {
    if (IsLinkRefused(error)) return "a symbolic link, not followed";
    return std::strerror(error);
}

std::string FolderWarning(const char* path) {
    std::string folder = path != nullptr ? path : "";
    const std::size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) folder = ".";
    else folder.erase(slash == 0 ? 1 : slash);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return "";
    if ((status.st_mode & S_IWOTH) != 0) return "folder " + folder + " is writable by every user";
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        return "folder " + folder + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    }
    return "";
}

}  // namespace platform
