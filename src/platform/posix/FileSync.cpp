#include "platform/FileSync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/PrivateFile.h"
#include "platform/posix/Syscall.h"

namespace platform {

void SyncFile(std::FILE* file) {
    // Bytes still in the stdio buffer are not covered, so the caller must flush the stream first.
    if (file != nullptr) ::fdatasync(::fileno(file));
}

DurableFile OpenDurableFile(const char* path, std::size_t* size, int* error) {
    const std::intptr_t opened = OpenPrivateAppend(path, error, false);
    if (opened == NO_PRIVATE_FILE) return NO_DURABLE_FILE;
    const int fd = static_cast<int>(opened);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        *error = errno;
        sys::close(fd);
        return NO_DURABLE_FILE;
    }
    *size = static_cast<std::size_t>(status.st_size);
    return fd;
}

// A short write moves on: of 100 bytes, 60 taken leaves 40 for the next round. After a failure,
// part of the data may already be in the file.
bool WriteDurableFile(DurableFile file, const void* data, std::size_t length, int* error) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = sys::write(static_cast<int>(file), bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        // No progress counts as an error, because repeating it could loop forever.
        if (written == 0) {
            *error = EIO;
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SyncDurableFile(DurableFile file, int* error) {
    int result = 0;
    do {
        result = sys::fdatasync(static_cast<int>(file));
    } while (result != 0 && errno == EINTR);
    if (result != 0) *error = errno;
    return result == 0;
}

void CloseDurableFile(DurableFile file) {
    if (file != NO_DURABLE_FILE) sys::close(static_cast<int>(file));
}

bool RenameDurableFile(const char* from, const char* to, int* error) {
    if (sys::rename(from, to) == 0) return true;
    *error = errno;
    return false;
}

bool ReadDurableFileBefore(const char* path, std::uint64_t end, std::size_t limit, std::string& out,
                           std::uint64_t* size, int* error) {
    out.clear();
    *size = 0;
    int fd = -1;
    do {
        // Read as it is written: a symbolic link at its name is refused, not followed.
        fd = sys::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return errno == ENOENT;
    }
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0;
    if (!ok) *error = errno;
    if (ok) *size = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t stop = end < *size ? end : *size;
    const std::uint64_t start = stop > limit ? stop - limit : 0;
    if (ok && start > 0 && ::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
        *error = errno;
        ok = false;
    }
    const std::size_t wanted = static_cast<std::size_t>(stop - start);
    char buffer[8192];
    while (ok && out.size() < wanted) {
        const std::size_t want = wanted - out.size() < sizeof buffer ? wanted - out.size() : sizeof buffer;
        const ssize_t got = sys::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            ok = false;
        } else if (got == 0) {
            break;
        } else {
            out.append(buffer, static_cast<std::size_t>(got));
        }
    }
    sys::close(fd);
    return ok;
}

DurableFile LockDurableFile(const char* path, const std::string& holder, std::string& heldBy, int* error) {
    heldBy.clear();
    int fd = -1;
    do {
        fd = sys::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return NO_DURABLE_FILE;
    }
    // flock belongs to the open file, not the process: a second open of this process is
    // refused as another process is, and the lock goes with the last descriptor.
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int failure = errno;
        if (failure == EWOULDBLOCK) {
            char text[256];
            const ssize_t got = ::pread(fd, text, sizeof text, 0);
            if (got > 0) heldBy.assign(text, static_cast<std::size_t>(got));
            *error = 0;
        } else {
            *error = failure;
        }
        sys::close(fd);
        return NO_DURABLE_FILE;
    }
    // The text only lets whoever is refused name the holder; the lock holds without it.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, holder.data(), holder.size(), 0);
    return fd;
}

void UnlockDurableFile(DurableFile lock) { CloseDurableFile(lock); }

std::string DurableFileErrorText(int error) { return PrivateFileErrorText(error); }

}  // namespace platform
