// A file that data is appended to and that reports every failure: open, each write, the
// flush through to the disk and the close, each with the system's reason. The controller
// thread uses it for the reconciliation report, so a full disk is not taken for success.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class AppendFile {
public:
    AppendFile() = default;
    // Closes a file still open, without a report: a caller that cares calls Close.
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens `path` for appending, created when missing; never truncated.
    bool Open(const char* path);
    // Appends all `size` bytes, however the system splits the write. Text takes "\n" as its
    // line end: the platform writes its own (CR LF on Windows).
    bool Write(const void* bytes, std::size_t size);
    // Flushes what was written through to the disk and closes; false when either failed. The
    // file is closed afterwards in every case.
    bool Close();

    // The last failure: the operation and the system's reason ("write: No space left on
    // device"); empty while none happened.
    const char* ErrorText() const { return m_error; }

private:
    void Fail(const char* operation);

    std::intptr_t m_handle = -1;
    char m_error[160] = {};
};

}  // namespace platform
