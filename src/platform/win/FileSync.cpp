/*
 * Provides files whose content must survive a crash, and a lock file that keeps out a second
 * holder. A durable file is opened for appending, written in full by WriteDurableFile and forced
 * to disk by SyncDurableFile; writing alone does not sync. Reading back uses a separate handle
 * that lives for one call. Failures return false or NO_DURABLE_FILE and leave the system's code in
 * the caller's error.
 */
#include "platform/FileSync.h"

#include <io.h>

#include "platform/PrivateFile.h"
#include "platform/win/NoFollow.h"

namespace platform {
namespace {

// High half of the locked byte's offset. LockDurableFile and UnlockDurableFile must use the same
// value, as an unlock has to name exactly the locked range.
constexpr ::DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

::HANDLE Handle(DurableFile file) { return reinterpret_cast<::HANDLE>(file); }

bool Fail(int* error) {
    *error = static_cast<int>(::GetLastError());
    return false;
}

}  // namespace

// Forces out what stdio has already handed to the system; text still in the stream's own buffer
// needs an fflush first.
void SyncFile(std::FILE* file) {
    if (file != nullptr) ::_commit(::_fileno(file));
}

DurableFile OpenDurableFile(const char* path, std::size_t* size, int* error) {
    // Others may read it while it is open, not write it.
    const std::intptr_t opened = OpenPrivateAppend(path, error, false);
    if (opened == NO_PRIVATE_FILE) return NO_DURABLE_FILE;
    const ::HANDLE file = reinterpret_cast<::HANDLE>(opened);
    ::LARGE_INTEGER length{};
    if (!::GetFileSizeEx(file, &length)) {
        // The code is taken before CloseHandle can change it.
        Fail(error);
        ::CloseHandle(file);
        return NO_DURABLE_FILE;
    }
    *size = static_cast<std::size_t>(length.QuadPart);
    return reinterpret_cast<DurableFile>(file);
}

bool WriteDurableFile(DurableFile file, const void* data, std::size_t length, int* error) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ::DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<::DWORD>(length);
        ::DWORD written = 0;
        if (!::WriteFile(Handle(file), bytes, chunk, &written, nullptr)) return Fail(error);
        // Without this a write that succeeds with zero bytes would loop forever.
        if (written == 0) {
            *error = ERROR_WRITE_FAULT;
            return false;
        }
        bytes += written;
        length -= written;
    }
    return true;
}

bool SyncDurableFile(DurableFile file, int* error) {
    return ::FlushFileBuffers(Handle(file)) ? true : Fail(error);
}

void CloseDurableFile(DurableFile file) {
    if (file != NO_DURABLE_FILE) ::CloseHandle(Handle(file));
}

bool RenameDurableFile(const char* from, const char* to, int* error) {
    // Replaces an existing target and returns only once the move is on disk. Copying is not
    // allowed, so a move to another volume fails.
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? true : Fail(error);
}

// Reads at most `limit` bytes that end at `end` or at the file's end, whichever comes first. With
// a size of 1000, a limit of 300 and an end of 800, it reads from 500 up to 800; an end of 5000
// gives 700 up to 1000.
bool ReadDurableFileBefore(const char* path, std::uint64_t end, std::size_t limit, std::string& out,
                           std::uint64_t* size, int* error) {
    out.clear();
    *size = 0;
    // Read as it is written: a reparse point at its name is refused, not followed.
    const ::HANDLE file =
        OpenNotFollowing(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, error);
    if (file == INVALID_HANDLE_VALUE) {
        const ::DWORD failure = static_cast<::DWORD>(*error);
        // A missing file or folder counts as empty: true, with no text and size 0, though `error`
        // still holds the code.
        return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND;
    }
    ::LARGE_INTEGER length{};
    bool ok = ::GetFileSizeEx(file, &length) != 0;
    if (ok) *size = static_cast<std::uint64_t>(length.QuadPart);
    const std::uint64_t stop = end < *size ? end : *size;
    const std::uint64_t start = stop > limit ? stop - limit : 0;
    if (ok && start > 0) {
        ::LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(start);
        ok = ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
    }
    if (!ok) Fail(error);
    const std::size_t wanted = static_cast<std::size_t>(stop - start);
    char buffer[8192];
    while (ok && out.size() < wanted) {
        const std::size_t want = wanted - out.size() < sizeof buffer ? wanted - out.size() : sizeof buffer;
        ::DWORD got = 0;
        if (!::ReadFile(file, buffer, static_cast<::DWORD>(want), &got, nullptr)) {
            ok = Fail(error);
        } else if (got == 0) {
            // The file became shorter after its size was taken; what was read so far is returned
            // as a success.
            break;
        } else {
            out.append(buffer, got);
        }
    }
    ::CloseHandle(file);
    return ok;
}

// NO_DURABLE_FILE with `error` 0 means that another holder has the lock; any other code is a real
// failure. `heldBy` can be empty even when the lock is held, if no text could be read.
DurableFile LockDurableFile(const char* path, const std::string& holder, std::string& heldBy, int* error) {
    heldBy.clear();
    const ::HANDLE file = OpenNotFollowing(path, GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS, error);
    if (file == INVALID_HANDLE_VALUE) return NO_DURABLE_FILE;
    // The locked byte lies well past the text, so that whoever is refused can still read it.
    ::OVERLAPPED beyond{};
    beyond.OffsetHigh = LOCK_OFFSET_HIGH;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond)) {
        const ::DWORD failure = ::GetLastError();
        if (failure == ERROR_LOCK_VIOLATION || failure == ERROR_IO_PENDING) {
            char text[256];
            ::DWORD got = 0;
            if (::ReadFile(file, text, sizeof text, &got, nullptr) && got > 0) heldBy.assign(text, got);
            *error = 0;
        } else {
            *error = static_cast<int>(failure);
        }
        ::CloseHandle(file);
        return NO_DURABLE_FILE;
    }
    // The text only lets whoever is refused name the holder; the lock holds without it.
    ::DWORD written = 0;
    // The new handle stands at offset 0, so this empties the file first and a longer name of an
    // earlier holder leaves no tail.
    if (::SetEndOfFile(file)) ::WriteFile(file, holder.data(), static_cast<::DWORD>(holder.size()), &written, nullptr);
    return reinterpret_cast<DurableFile>(file);
}

// The lock file itself stays on disk, still with the last holder's text.
void UnlockDurableFile(DurableFile lock) {
    if (lock == NO_DURABLE_FILE) return;
    ::OVERLAPPED beyond{};
    beyond.OffsetHigh = LOCK_OFFSET_HIGH;
    ::UnlockFileEx(Handle(lock), 0, 1, 0, &beyond);
    ::CloseHandle(Handle(lock));
}

std::string DurableFileErrorText(int error) { return PrivateFileErrorText(error); }

}  // namespace platform
