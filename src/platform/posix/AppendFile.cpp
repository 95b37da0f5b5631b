#include "platform/AppendFile.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "platform/PrivateFile.h"
#include "platform/posix/Syscall.h"

namespace platform {

AppendFile::~AppendFile() {
    if (m_handle >= 0) sys::close(static_cast<int>(m_handle));
}

void AppendFile::Fail(const char* operation) {
    char reason[128] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(errno, reason, sizeof reason);
    std::snprintf(m_error, sizeof m_error, "%s: %s", operation, text);
}

bool AppendFile::Open(const char* path) {
    m_error[0] = '\0';
    int error = 0;
    const std::intptr_t fd = OpenPrivateAppend(path, &error);
    if (fd == NO_PRIVATE_FILE) {
        std::snprintf(m_error, sizeof m_error, "open: %s", PrivateFileErrorText(error).c_str());
        return false;
    }
    m_handle = fd;
    return true;
}

bool AppendFile::Write(const void* bytes, std::size_t size) {
    if (m_handle < 0) return false;
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        const ssize_t written = sys::write(static_cast<int>(m_handle), next, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write that takes nothing and names no error would otherwise loop for ever.
            if (written == 0) errno = ENOSPC;
            Fail("write");
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool AppendFile::Close() {
    if (m_handle < 0) return false;
    const int fd = static_cast<int>(m_handle);
    m_handle = -1;
    int synced = -1;
    do {
        synced = sys::fdatasync(fd);
    } while (synced < 0 && errno == EINTR);
    bool ok = true;
    // A device without a disk behind it (a pipe, a terminal) has nothing to flush.
    if (synced < 0 && errno != EINVAL && errno != EROFS) {
        Fail("flush");
        ok = false;
    }
    // Retrying a close after EINTR could close a descriptor another thread just opened.
    if (sys::close(fd) < 0) {
        if (ok) Fail("close");
        ok = false;
    }
    return ok;
}

}  // namespace platform
