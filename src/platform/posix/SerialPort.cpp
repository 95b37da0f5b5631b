/*
 * Offers the Windows serial calls on top of CommDevice. CreateFileA turns a COM name into a device
 * path, taken from the PORTS section of the settings file or a default, opens it, makes sure it is
 * a terminal and gives the descriptor to a CommDevice, whose pointer is the handle. The other port
 * calls check the handle and pass the work on to that object. A bad handle or a failed open sets
 * the thread's last error, and CloseHandle must be the final call on a handle.
 */
#include "platform/SerialPort.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Thread.h"
#include "platform/posix/CommDevice.h"
#include "platform/posix/Syscall.h"

namespace platform {
namespace {

constexpr int kLastPort = 15;

// The port number of "COM<n>" (1 to 9) or "\\.\COM<n>" (1 to 15); 0 for any other name.
int PortNumber(const char* name) {
    const char* digits = nullptr;
    int limit = 9;
    if (strncasecmp(name, "\\\\.\\COM", 7) == 0) {
        digits = name + 7;
        limit = kLastPort;
    } else if (strncasecmp(name, "COM", 3) == 0) {
        digits = name + 3;
    } else {
        return 0;
    }
    // Refuses an empty number and a leading zero, so "COM05" is not taken for port 5.
    if (digits[0] < '1' || digits[0] > '9') return 0;
    int number = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        // More than two digits are refused, which keeps the number small. "COM10" gives 10 and
        // then fails the limit of 9, while "\\.\COM10" passes.
        if (*p < '0' || *p > '9' || p - digits >= 2) return 0;
        number = number * 10 + (*p - '0');
    }
    return number <= limit ? number : 0;
}

DWORD ErrorOfErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The device and the system's reason, kept for the link's trace: the till itself sees only
// the Windows-style code.
thread_local char t_openFailure[640];

void NoteOpenFailure(const char* name, const char* path, int error) {
    char reason[128];
    // This form of strerror_r returns the text, which need not lie in the buffer passed to it, so
    // the result is used and not the buffer.
    const char* text = strerror_r(error, reason, sizeof reason);
    std::snprintf(t_openFailure, sizeof t_openFailure, "%s = %s: %s", name, path, text);
}

bool Valid(HCOMM port) {
    if (port == nullptr || port == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

}  // namespace

// Gives the calling thread's most recent noted failure, empty if there was none, cut to the size
// of the buffer. A refused port name or a later success leaves the text as it was.
void GetCreateFileFailure(char* out, DWORD size) {
    if (out == nullptr || size == 0) return;
    std::snprintf(out, size, "%s", t_openFailure);
}

HCOMM CreateFileA(const char* fileName, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    const int number = fileName != nullptr ? PortNumber(fileName) : 0;
    if (number == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    char key[8];
    std::snprintf(key, sizeof key, "COM%d", number);
    char fallback[32];
    // Device numbers start at 0 and port numbers at 1, so COM3 falls back to /dev/ttyS2.
    std::snprintf(fallback, sizeof fallback, "/dev/ttyS%d", number - 1);
    char path[512];
    GetPrivateProfileStringA("PORTS", key, fallback, path, sizeof path, KORU_INI_FILE);

    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
        // from becoming the controlling terminal of the process.
        fd = sys::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved first, since the calls below may change errno.
        const int error = errno;
        NoteOpenFailure(key, path, error);
        SetLastError(ErrorOfErrno(error));
        return INVALID_HANDLE_VALUE;
    }
    struct termios attributes;
    // Fails for a path that is not a terminal, such as a plain file named in the settings by
    // mistake. The attributes themselves are not used.
    if (sys::tcgetattr(fd, &attributes) != 0) {
        NoteOpenFailure(key, path, errno);
        sys::close(fd);
        SetLastError(ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    // Further opens of the device fail while we hold it, as a COM port is never shared.
    sys::ioctl(fd, TIOCEXCL, nullptr);
    CommDevice* device = CommDevice::Start(fd);
    // Start has already closed the descriptor when it returns nullptr, so it must not be closed
    // again here.
    if (device == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return device;
}

bool CloseHandle(HCOMM port) {
    if (!Valid(port)) return false;
    // Shutdown must come before delete: it joins the driver thread, which works on this object,
    // and aborts the pending requests.
    port->Shutdown();
    delete port;
    return true;
}

// The third argument is accepted but has no effect; the input queue size alone is passed on.
bool SetupComm(HCOMM port, DWORD inQueue, DWORD) {
    if (!Valid(port)) return false;
    if (!port->Setup(inQueue)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

bool BuildCommDCBA(const char* definition, DCB* dcb) {
    if (definition == nullptr || dcb == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Items are applied to a copy, so a bad item leaves the caller's DCB untouched, and settings
    // that are not named keep their values. "baud=9600 parity=E data=7 stop=1" sets 9600, even
    // parity with fParity on, 7 data bits and one stop bit.
    DCB result = *dcb;
    char text[256];
    // strtok_r writes terminators into the text it splits, so it needs a copy of the definition.
    std::snprintf(text, sizeof text, "%s", definition);
    char* save = nullptr;
    for (char* item = strtok_r(text, " \t", &save); item != nullptr; item = strtok_r(nullptr, " \t", &save)) {
        char* value = std::strchr(item, '=');
        // Refusing an empty value also protects the parity test below, where strchr would find a
        // NUL character at the end of its list.
        if (value == nullptr || value[1] == '\0') {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        *value++ = '\0';
        char* end = nullptr;
        const unsigned long number = std::strtoul(value, &end, 10);
        // The whole value must be numeric, so "1.5" is refused; "-1" wraps to a huge number and
        // fails the ranges below.
        const bool numeric = end != value && *end == '\0';
        if (strcasecmp(item, "baud") == 0 && numeric && number > 0 && number <= 4000000) {
            result.BaudRate = static_cast<DWORD>(number);
        } else if (strcasecmp(item, "parity") == 0 && value[1] == '\0' && std::strchr("nNoOeE", value[0]) != nullptr) {
            // Setting bit 0x20 turns an ASCII capital into its small letter: 'N', 0x4E, becomes
            // 'n', 0x6E.
            const char p = static_cast<char>(value[0] | 0x20);
            result.Parity = p == 'n' ? NOPARITY : (p == 'o' ? ODDPARITY : EVENPARITY);
            result.fParity = p != 'n';
        } else if (strcasecmp(item, "data") == 0 && numeric && number >= 5 && number <= 8) {
            result.ByteSize = static_cast<BYTE>(number);
        } else if (strcasecmp(item, "stop") == 0 && numeric && (number == 1 || number == 2)) {
            result.StopBits = number == 1 ? ONESTOPBIT : TWOSTOPBITS;
        } else {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
    }
    result.fBinary = 1;
    *dcb = result;
    return true;
}

bool SetCommState(HCOMM port, const DCB* dcb) {
    if (!Valid(port)) return false;
    if (dcb == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return port->SetState(*dcb);
}

bool GetCommState(HCOMM port, DCB* dcb) {
    if (!Valid(port) || dcb == nullptr) return false;
    port->GetState(*dcb);
    return true;
}

bool SetCommMask(HCOMM port, DWORD eventMask) {
    if (!Valid(port)) return false;
    port->SetMask(eventMask);
    return true;
}

bool GetCommMask(HCOMM port, DWORD* eventMask) {
    if (!Valid(port) || eventMask == nullptr) return false;
    *eventMask = port->GetMask();
    return true;
}

bool SetCommTimeouts(HCOMM port, const COMMTIMEOUTS* timeouts) {
    if (!Valid(port) || timeouts == nullptr) return false;
    port->SetTimeouts(*timeouts);
    return true;
}

bool GetCommTimeouts(HCOMM port, COMMTIMEOUTS* timeouts) {
    if (!Valid(port) || timeouts == nullptr) return false;
    port->GetTimeouts(*timeouts);
    return true;
}

bool WaitCommEvent(HCOMM port, DWORD* eventMask, OVERLAPPED* overlapped) {
    if (!Valid(port)) return false;
    return port->WaitEvent(eventMask, overlapped);
}

bool ReadFile(HCOMM port, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
    if (!Valid(port)) return false;
    return port->Read(buffer, bytesToRead, bytesRead, overlapped);
}

bool WriteFile(HCOMM port, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped) {
    if (!Valid(port)) return false;
    // CommDevice::Write has no count to fill in, so the caller sees 0 here and asks
    // GetOverlappedResult for the number of bytes.
    if (bytesWritten != nullptr) *bytesWritten = 0;
    return port->Write(buffer, bytesToWrite, overlapped);
}

bool GetOverlappedResult(HCOMM port, OVERLAPPED* overlapped, DWORD* bytesTransferred, bool wait) {
    if (!Valid(port)) return false;
    return port->Result(overlapped, bytesTransferred, wait);
}

bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped) {
    // The acquire load makes what another thread wrote before a release store of the status
    // visible here. The atomic_ref needs a non-const object, hence the cast, and overlapped must
    // not be null.
    return std::atomic_ref<ULONG_PTR>(const_cast<ULONG_PTR&>(overlapped->Internal)).load(std::memory_order_acquire) != STATUS_PENDING;
}

bool CancelIo(HCOMM port) {
    if (!Valid(port)) return false;
    // The thread id is passed along because CancelIo concerns the requests issued by the calling
    // thread, not those of others.
    port->Cancel(GetCurrentThreadId());
    return true;
}

bool PurgeComm(HCOMM port, DWORD flags) {
    if (!Valid(port)) return false;
    port->Purge(flags);
    return true;
}

bool ClearCommError(HCOMM port, DWORD* errors, COMSTAT* stat) {
    if (!Valid(port)) return false;
    port->ClearErrors(errors, stat);
    return true;
}

}  // namespace platform
