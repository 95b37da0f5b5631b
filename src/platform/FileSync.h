// Files whose every write must survive a crash of the till: the C stream flush of the
// trace log and the report file, and the durable record file of the transaction journal
// (open for append, whole writes, a data flush, rename, whole read). The journal calls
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

// Opens `path` for appending, creating it (mode 0644 where modes exist). `size` receives
// the current length of the file.
DurableFile OpenDurableFile(const char* path, std::size_t* size, int* error);
// Writes all `length` bytes, retrying short writes and interruptions.
bool WriteDurableFile(DurableFile file, const void* data, std::size_t length, int* error);
// Flushes the written data (not the metadata that reading does not need) to the disk.
bool SyncDurableFile(DurableFile file, int* error);
void CloseDurableFile(DurableFile file);
// Replaces `to` by `from`.
bool RenameDurableFile(const char* from, const char* to, int* error);
// Reads at most `limit` bytes from the end of `path` into `out`; a missing file reads as
// empty, and succeeds.
bool ReadDurableFileTail(const char* path, std::size_t limit, std::string& out, int* error);
// The OS's text of an error code from the functions above.
std::string DurableFileErrorText(int error);

}  // namespace platform
