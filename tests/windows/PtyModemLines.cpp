// Preloaded into Wine (LD_PRELOAD) for the serial tests: gives a pseudo-terminal the modem
// lines it lacks. Wine's comm-event wait reads the modem status on every pass and cancels
// the wait (ERROR_OPERATION_ABORTED) when that fails, which it always does on a pty, so no
// WaitCommEvent would ever report a received byte. Here TIOCMGET on a pty answers "DTR,
// RTS, CTS, DSR and carrier up" and TIOCMSET/TIOCMBIS/TIOCMBIC succeed without effect;
// every other call, and these on any other descriptor, go to the C library unchanged.
// Built with the C compiler driver (no C++ library) for both bitnesses, one folder each, so
// that "$LIB" in LD_PRELOAD gives every process, the 32-bit Wine loader too, its own.
// A 32-bit build still reads any device's status.
#define _FILE_OFFSET_BITS 64
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The character-device majors of Unix 98 pty slaves (/dev/pts/N).
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

using IoctlFunction = int (*)(int, unsigned long, ...);

// The C library's own functions behind the names this library takes over.
IoctlFunction g_nextIoctl = nullptr;
IoctlFunction g_nextIoctlTime64 = nullptr;

// Runs when the library is loaded, before the program's own code.
__attribute__((constructor)) void FindNextIoctl() {
    g_nextIoctl = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    g_nextIoctlTime64 = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "__ioctl_time64"));
}

bool IsPtySlave(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const unsigned deviceMajor = major(status.st_rdev);
    return deviceMajor >= kFirstPtySlaveMajor && deviceMajor <= kLastPtySlaveMajor;
}

int Ioctl(IoctlFunction next, int fd, unsigned long request, void* argument) {
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const bool modemLines = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (!modemLines || !IsPtySlave(fd)) return next(fd, request, argument);
    const int saved = errno;
    if (next(fd, request, argument) == 0) return 0;
    errno = saved;
    if (request == TIOCMGET) {
        if (argument == nullptr) {
            errno = EFAULT;
            return -1;
        }
        *static_cast<int*>(argument) = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    }
    return 0;
}

}  // namespace

// Every ioctl request passes at most one pointer-sized argument.
extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return Ioctl(g_nextIoctl, fd, request, argument);
}

// Where a 32-bit program is built with a 64-bit time_t (Wine's i386 side is), the C library's
// headers turn its ioctl calls into calls of this name.
extern "C" __attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return Ioctl(g_nextIoctlTime64, fd, request, argument);
}
