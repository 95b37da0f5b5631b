// Files whose every write must survive a crash of the till: the C stream flush of the
// trace log and the report file, and the durable record file of the transaction journal
// (open for append, whole writes, a data flush, rename, reads, an advisory lock). The journal calls
// the durable functions on the controller thread only, and `koru last` on its main thread;
// a failure returns false and leaves the OS error code (errno, or GetLastError) in `error`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

void SyncFile(std::FILE* file);

// A file open for appending (a descriptor, or a HANDLE's value); -1 when none.
using DurableFile = std::intptr_t;
constexpr DurableFile NO_DURABLE_FILE = -1;

// Opens `path` for appending as OpenPrivateAppend does (mode 0600, no link followed), others
// allowed to read it but not to write it while it is open. `size` receives the current
// length of the file.
DurableFile OpenDurableFile(const char* path, std::size_t* size, int* error);
// Writes all `length` bytes, retrying short writes and interruptions.
bool WriteDurableFile(DurableFile file, const void* data, std::size_t length, int* error);
// Flushes the written data (not the metadata that reading does not need) to the disk.
bool SyncDurableFile(DurableFile file, int* error);
void CloseDurableFile(DurableFile file);
// Replaces `to` by `from`.
bool RenameDurableFile(const char* from, const char* to, int* error);
// Reads into `out` at most `limit` bytes of `path` that come before the offset `end` (an
// `end` past the file: its end), and the file's length into `size`; a missing file reads
// as empty, and succeeds. A link at the last component is refused as OpenPrivateAppend
// refuses it (IsLinkRefused tells the error), never followed.
constexpr std::uint64_t END_OF_FILE = ~std::uint64_t{0};
bool ReadDurableFileBefore(const char* path, std::uint64_t end, std::size_t limit, std::string& out,
                           std::uint64_t* size, int* error);

// An advisory lock on the file `path` (created when missing, opened as OpenPrivateAppend
// opens a file: mode 0600, no link at the last component followed), held until the returned
// handle is given to UnlockDurableFile or the process ends; other processes and other
// handles of this process are refused it. On success the file's text becomes `holder`,
// so that whoever is refused can name the holder. Refused: NO_DURABLE_FILE with `*error`
// 0 and the holder's text in `heldBy`; any other failure: NO_DURABLE_FILE and the error.
DurableFile LockDurableFile(const char* path, const std::string& holder, std::string& heldBy, int* error);
void UnlockDurableFile(DurableFile lock);
// The OS's text of an error code from the functions above.
std::string DurableFileErrorText(int error);

}  // namespace platform
