/*
 * Passes serial port calls through to Win32, turning its BOOL results into bool and the layer's
 * handles and records into the system's. A port is opened with CreateFileA, configured, used for
 * reads, writes and event waits, and then closed. With an OVERLAPPED, a call may return false
 * while its operation still runs, and GetOverlappedResult later gives the outcome. A failed open
 * leaves its text in a per-thread buffer, so GetCreateFileFailure must run on the thread that
 * tried the open.
 */
#include "platform/SerialPort.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/win/Win32.h"

// The layer's records keep the Win32 layouts, so they are handed to the system as they are.
static_assert(sizeof(platform::DCB) == sizeof(::DCB));
static_assert(sizeof(platform::COMMTIMEOUTS) == sizeof(::COMMTIMEOUTS));
static_assert(sizeof(platform::COMSTAT) == sizeof(::COMSTAT));
static_assert(sizeof(platform::OVERLAPPED) == sizeof(::OVERLAPPED));
// Equal sizes alone would not reveal a moved field, and the system signals the event it finds at
// this offset.
static_assert(offsetof(platform::OVERLAPPED, hEvent) == offsetof(::OVERLAPPED, hEvent));

namespace platform {
namespace {

::OVERLAPPED* ToWin32(OVERLAPPED* overlapped) { return reinterpret_cast<::OVERLAPPED*>(overlapped); }

// The port and the system's reason, kept for the link's trace.
thread_local char t_openFailure[640];

// Builds a text such as "COM3: Access is denied. (error 5)" for the calling thread; one too long
// for the buffer is cut.
void NoteOpenFailure(const char* name, DWORD error) {
    char reason[256] = {};
    // IGNORE_INSERTS leaves placeholders such as %1 in the message alone, since no arguments are
    // passed. If the lookup fails, the length is 0 and the reason stays empty.
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                          reason, sizeof reason, nullptr);
    // The system's text ends with a line break that the trace line does not want.
    DWORD end = length;
    while (end > 0 && (reason[end - 1] == '\r' || reason[end - 1] == '\n' || reason[end - 1] == ' ')) --end;
    // The length excludes the terminator, so end is at most 255 and stays inside the array.
    reason[end] = '\0';
    std::snprintf(t_openFailure, sizeof t_openFailure, "%s: %s (error %lu)", name != nullptr ? name : "",
                  reason, static_cast<unsigned long>(error));
}

}  // namespace

HCOMM CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                  DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    ::HANDLE port = ::CreateFileA(fileName, desiredAccess, shareMode, static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes),
                                creationDisposition, flagsAndAttributes, platform::ToWin32(templateFile));
    if (port == INVALID_HANDLE_VALUE) NoteOpenFailure(fileName, ::GetLastError());
    // INVALID_HANDLE_VALUE passes through unchanged, so a failed open does not come back as null.
    return FromWin32<HCOMM>(port);
}

// The text is that of the last failed open on this thread; a later success does not clear it. It
// is empty if none has failed.
void GetCreateFileFailure(char* out, DWORD size) {
    if (out == nullptr || size == 0) return;
    std::snprintf(out, size, "%s", t_openFailure);
}

bool CloseHandle(HCOMM port) { return ::CloseHandle(platform::ToWin32(port)) != 0; }

bool SetupComm(HCOMM port, DWORD inQueue, DWORD outQueue) {
    return ::SetupComm(platform::ToWin32(port), inQueue, outQueue) != 0;
}

bool BuildCommDCBA(const char* definition, DCB* dcb) {
    // This only fills in the record; the port itself changes when SetCommState is given it.
    return ::BuildCommDCBA(definition, reinterpret_cast<::DCB*>(dcb)) != 0;
}

bool SetCommState(HCOMM port, const DCB* dcb) {
    ::DCB state;
    // The Win32 call takes a non-const pointer, so it gets a copy and the caller's record stays
    // const.
    std::memcpy(&state, dcb, sizeof state);
    return ::SetCommState(platform::ToWin32(port), &state) != 0;
}

bool GetCommState(HCOMM port, DCB* dcb) {
    return ::GetCommState(platform::ToWin32(port), reinterpret_cast<::DCB*>(dcb)) != 0;
}

bool SetCommMask(HCOMM port, DWORD eventMask) { return ::SetCommMask(platform::ToWin32(port), eventMask) != 0; }

bool GetCommMask(HCOMM port, DWORD* eventMask) {
    ::DWORD mask = 0;
    if (::GetCommMask(platform::ToWin32(port), &mask) == 0) return false;
    // Reached only on success, so a failed call leaves the caller's mask as it was.
    if (eventMask != nullptr) *eventMask = mask;
    return true;
}

bool SetCommTimeouts(HCOMM port, const COMMTIMEOUTS* timeouts) {
    ::COMMTIMEOUTS values;
    std::memcpy(&values, timeouts, sizeof values);
    return ::SetCommTimeouts(platform::ToWin32(port), &values) != 0;
}

bool GetCommTimeouts(HCOMM port, COMMTIMEOUTS* timeouts) {
    return ::GetCommTimeouts(platform::ToWin32(port), reinterpret_cast<::COMMTIMEOUTS*>(timeouts)) != 0;
}

// The mask is written by the system when a pending wait completes, so the caller's own
// DWORD (the same width as the Win32 one) is handed over.
bool WaitCommEvent(HCOMM port, DWORD* eventMask, OVERLAPPED* overlapped) {
    static_assert(sizeof(DWORD) == sizeof(::DWORD));
    // Both the mask and the OVERLAPPED must outlive this call while a wait is pending.
    return ::WaitCommEvent(platform::ToWin32(port), reinterpret_cast<::DWORD*>(eventMask), ToWin32(overlapped)) != 0;
}

bool ReadFile(HCOMM port, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
    // False with ERROR_IO_PENDING means the read has started, not failed; the buffer and the
    // OVERLAPPED must then stay in place until it ends.
    return ::ReadFile(platform::ToWin32(port), buffer, bytesToRead, reinterpret_cast<::DWORD*>(bytesRead),
                      ToWin32(overlapped)) != 0;
}

bool WriteFile(HCOMM port, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped) {
    return ::WriteFile(platform::ToWin32(port), buffer, bytesToWrite, reinterpret_cast<::DWORD*>(bytesWritten),
                       ToWin32(overlapped)) != 0;
}

bool GetOverlappedResult(HCOMM port, OVERLAPPED* overlapped, DWORD* bytesTransferred, bool wait) {
    ::DWORD count = 0;
    // Without wait, an unfinished operation gives false with ERROR_IO_INCOMPLETE; with wait, the
    // call blocks until the operation ends.
    const bool done = ::GetOverlappedResult(platform::ToWin32(port), ToWin32(overlapped), &count, wait) != 0;
    if (bytesTransferred != nullptr) *bytesTransferred = count;
    return done;
}

// In parentheses, because Win32 defines the same name as a macro.
bool(HasOverlappedIoCompleted)(const OVERLAPPED* overlapped) { return overlapped->Internal != STATUS_PENDING; }

// Cancels only what the calling thread started. A cancelled operation still has to complete before
// its buffer and OVERLAPPED can be reused.
bool CancelIo(HCOMM port) { return ::CancelIo(platform::ToWin32(port)) != 0; }

bool PurgeComm(HCOMM port, DWORD flags) { return ::PurgeComm(platform::ToWin32(port), flags) != 0; }

bool ClearCommError(HCOMM port, DWORD* errors, COMSTAT* stat) {
    ::DWORD bits = 0;
    // The call also resets the port's error flags, so the bits read here are not reported again by
    // the next call.
    const bool done = ::ClearCommError(platform::ToWin32(port), &bits, reinterpret_cast<::COMSTAT*>(stat)) != 0;
    if (errors != nullptr) *errors = bits;
    return done;
}

}  // namespace platform
