/*
 * Appends text to a log-like file through a Win32 handle kept as an integer, with the last failure
 * held as text in m_error. Open obtains the handle from OpenPrivateAppend, Write expands line ends
 * and loops until all bytes are taken, and Close flushes before releasing the handle. Failures of
 * Write and Close pass through Fail, which reads the thread's last error, while Open formats the
 * code it was given. The destructor closes a handle still open, without the flush.
 */
#include "platform/AppendFile.h"

#include <windows.h>

#include "platform/PrivateFile.h"

#include <cstdio>
#include <string>

namespace platform {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr std::intptr_t NO_FILE = -1;

}  // namespace

AppendFile::~AppendFile() {
    if (m_handle != NO_FILE) CloseHandle(AsHandle(m_handle));
}

void AppendFile::Fail(const char* operation) {
    // Read first, because FormatMessageA may replace the thread's last error.
    const DWORD error = GetLastError();
    char reason[128] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        reason, sizeof reason, nullptr);
    // The system's texts end with a line end of their own.
    DWORD end = length;
    while (end > 0 && (reason[end - 1] == '\r' || reason[end - 1] == '\n' || reason[end - 1] == ' ')) --end;
    reason[end] = '\0';
    std::snprintf(m_error, sizeof m_error, "%s: %s (%lu)", operation, end > 0 ? reason : "error",
                  static_cast<unsigned long>(error));
}

bool AppendFile::Open(const char* path) {
    m_error[0] = '\0';
    int error = 0;
    const std::intptr_t file = OpenPrivateAppend(path, &error);
    if (file == NO_PRIVATE_FILE) {
        std::snprintf(m_error, sizeof m_error, "open: %s (%d)", PrivateFileErrorText(error).c_str(), error);
        return false;
    }
    m_handle = file;
    return true;
}

bool AppendFile::Write(const void* bytes, std::size_t size) {
    if (m_handle == NO_FILE) return false;
    // Text files on this platform end their lines with CR LF.
    const auto* text = static_cast<const char*>(bytes);
    std::string converted;
    // An eighth extra leaves room for the added CRs: 800 bytes reserve 900, enough for 100 line
    // ends; beyond that the string grows.
    converted.reserve(size + size / 8);
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\n') converted += '\r';
        converted += text[i];
    }
    const char* next = converted.data();
    std::size_t left = converted.size();
    while (left > 0) {
        // WriteFile takes a 32-bit count, so larger text goes in pieces of at most 256 MiB. After
        // a failure the earlier pieces stay in the file.
        const DWORD chunk = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(AsHandle(m_handle), next, chunk, &written, nullptr)) {
            Fail("write");
            return false;
        }
        // A success that took no bytes would repeat this loop forever; it ends as a full disk, set
        // as last error because Fail reads it from there.
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            Fail("write");
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

bool AppendFile::Close() {
    if (m_handle == NO_FILE) return false;
    HANDLE file = AsHandle(m_handle);
    // Cleared before the flush, so even a failed Close leaves nothing for the destructor or a
    // second Close to close again.
    m_handle = NO_FILE;
    bool ok = true;
    if (!FlushFileBuffers(file)) {
        Fail("flush");
        ok = false;
    }
    if (!CloseHandle(file)) {
        // The flush error came first and stays in m_error.
        if (ok) Fail("close");
        ok = false;
    }
    return ok;
}

}  // namespace platform
