/*
 * Puts a count, an optional injected failure and, for the four transfer calls, an optional size
 * cap in front of the OS calls. A wrapper first asks ShouldFail, which decides from the fault slot
 * of that kind of call; on a hit the wrapper sets errno and returns its failure value without
 * reaching the OS. The slots and the ioctl history are shared under g_mutex, while g_armed lets
 * ShouldFail and Cap skip that lock as long as no fault or cap is set.
 */
#include "platform/posix/Syscall.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform::sys {
namespace {

// The failure and the cap are independent: a slot can hold a cap with no failure armed, and the
// other way round.
struct Fault {
    int countdown = 0;  // 0: not armed
    int error = 0;
    bool persistent = false;
    // Set once a persistent fault has hit; from then on the countdown is no longer looked at.
    bool firing = false;
    std::size_t limit = 0;  // 0: no cap
};

constexpr int kCalls = static_cast<int>(Call::Count);

std::atomic<bool> g_armed{false};
std::mutex g_mutex;
Fault g_faults[kCalls];
std::atomic<long> g_counts[kCalls];

// Decides whether this call fails; fills `error` when it does.
bool ShouldFail(Call call, int& error) {
    // Counted before the armed check, so CallCount includes calls made with no fault set as well
    // as those made to fail.
    g_counts[static_cast<int>(call)].fetch_add(1, std::memory_order_relaxed);
    if (!g_armed.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    Fault& f = g_faults[static_cast<int>(call)];
    if (f.firing) {
        error = f.error;
        return true;
    }
    if (f.countdown == 0) return false;
    // Armed with 3, the countdown goes to 2 and 1 for two calls that pass, then to 0 for the
    // third, which fails. A one-time fault stays at 0 and so is disarmed.
    if (--f.countdown > 0) return false;
    error = f.error;
    f.firing = f.persistent;
    return true;
}

// Shrinks the request, not the result: with a limit of 4 a read of 10 asks the OS for 4 bytes, so
// the rest stays there for the caller's next read.
std::size_t Cap(Call call, std::size_t size) {
    if (!g_armed.load(std::memory_order_acquire)) return size;
    std::lock_guard<std::mutex> lock(g_mutex);
    std::size_t limit = g_faults[static_cast<int>(call)].limit;
    return (limit != 0 && size > limit) ? limit : size;
}

constexpr std::size_t kIoctlHistory = 64;
std::vector<IoctlCall> g_ioctls;  // guarded by g_mutex

void RecordIoctl(unsigned long request, const void* argument) {
    // Only for these requests is the argument known to point to an int, so no other argument is
    // dereferenced.
    const bool modemLines = request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET;
    const int bits = modemLines && argument != nullptr ? *static_cast<const int*>(argument) : 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_ioctls.size() >= kIoctlHistory) g_ioctls.erase(g_ioctls.begin());
    g_ioctls.push_back(IoctlCall{request, bits});
}

}  // namespace

// A macro because its return has to leave the wrapper itself; failValue is -1, or null for calloc.
#define KORU_FAULT_POINT(call, failValue) \
    do {                                  \
        int injected = 0;                 \
        if (ShouldFail(call, injected)) { \
            errno = injected;             \
            return failValue;             \
        }                                 \
    } while (0)

int open(const char* path, int flags, mode_t mode) {
    KORU_FAULT_POINT(Call::Open, -1);
    return ::open(path, flags, mode);
}

int close(int fd) {
    KORU_FAULT_POINT(Call::Close, -1);
    return ::close(fd);
}

ssize_t read(int fd, void* buffer, std::size_t size) {
    KORU_FAULT_POINT(Call::Read, -1);
    return ::read(fd, buffer, Cap(Call::Read, size));
}

ssize_t write(int fd, const void* buffer, std::size_t size) {
    KORU_FAULT_POINT(Call::Write, -1);
    return ::write(fd, buffer, Cap(Call::Write, size));
}

int poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    KORU_FAULT_POINT(Call::Poll, -1);
    return ::poll(fds, count, timeoutMs);
}

int ioctl(int fd, unsigned long request, void* argument) {
    // Has to come before the fault point, which leaves the function on an injected failure.
    RecordIoctl(request, argument);
    KORU_FAULT_POINT(Call::Ioctl, -1);
    return ::ioctl(fd, request, argument);
}

int tcgetattr(int fd, struct termios* attributes) {
    KORU_FAULT_POINT(Call::TcGetAttr, -1);
    return ::tcgetattr(fd, attributes);
}

int tcsetattr(int fd, int action, const struct termios* attributes) {
    KORU_FAULT_POINT(Call::TcSetAttr, -1);
    return ::tcsetattr(fd, action, attributes);
}

int socket(int domain, int type, int protocol) {
    KORU_FAULT_POINT(Call::Socket, -1);
    return ::socket(domain, type, protocol);
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
    KORU_FAULT_POINT(Call::Connect, -1);
    return ::connect(fd, address, length);
}

ssize_t send(int fd, const void* buffer, std::size_t size, int flags) {
    KORU_FAULT_POINT(Call::Send, -1);
    return ::send(fd, buffer, Cap(Call::Send, size), flags);
}

ssize_t recv(int fd, void* buffer, std::size_t size, int flags) {
    KORU_FAULT_POINT(Call::Recv, -1);
    return ::recv(fd, buffer, Cap(Call::Recv, size), flags);
}

int shutdown(int fd, int how) {
    KORU_FAULT_POINT(Call::Shutdown, -1);
    return ::shutdown(fd, how);
}

int pipe(int fds[2]) {
    KORU_FAULT_POINT(Call::Pipe, -1);
    return ::pipe(fds);
}

void* calloc(std::size_t count, std::size_t size) {
    KORU_FAULT_POINT(Call::Calloc, nullptr);
    return std::calloc(count, size);
}

int fdatasync(int fd) {
    KORU_FAULT_POINT(Call::Fdatasync, -1);
    return ::fdatasync(fd);
}

int rename(const char* from, const char* to) {
    KORU_FAULT_POINT(Call::Rename, -1);
    return std::rename(from, to);
}

#undef KORU_FAULT_POINT

void FailCall(Call call, int nth, int error, bool persistent) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Fault& f = g_faults[static_cast<int>(call)];
    // Values below 1 mean the very next call, since a countdown of 0 would read as not armed.
    f.countdown = nth < 1 ? 1 : nth;
    f.error = error;
    f.persistent = persistent;
    // Without this, arming again over a persistent fault that has already hit would fail at once
    // and ignore the new countdown.
    f.firing = false;
    g_armed.store(true, std::memory_order_release);
}

// A maxBytes of 0 lifts the cap. Only Read, Write, Send and Recv consult it; for another kind it
// has no effect.
void LimitTransfer(Call call, std::size_t maxBytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults[static_cast<int>(call)].limit = maxBytes;
    g_armed.store(true, std::memory_order_release);
}

void ResetFaults() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int i = 0; i < kCalls; ++i) {
        g_faults[i] = Fault{};
        g_counts[i].store(0, std::memory_order_relaxed);
    }
    g_ioctls.clear();
    // Cleared under the lock: a call that still saw the old value waits for the mutex, then finds
    // an empty slot and goes through.
    g_armed.store(false, std::memory_order_release);
}

long CallCount(Call call) { return g_counts[static_cast<int>(call)].load(std::memory_order_relaxed); }

std::vector<IoctlCall> IoctlCalls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_ioctls;
}

}  // namespace platform::sys
