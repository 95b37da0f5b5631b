// Every OS call of the POSIX platform layer that a test may want to fail goes through this
// table. A test arms a fault for the Nth next call of one kind (once or for good) with a
// chosen errno, or caps the byte count of reads and writes to provoke short transfers;
// EINTR is simulated by failing a call once with EINTR. Without armed faults each wrapper
// is the plain OS call.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <vector>

namespace platform::sys {

enum class Call {
    Open,
    Close,
    Read,
    Write,
    Poll,
    Ioctl,
    TcGetAttr,
    TcSetAttr,
    Socket,
    Connect,
    Send,
    Recv,
    Shutdown,
    Pipe,
    Calloc,
    Fdatasync,
    Rename,
    Count
};

int open(const char* path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t read(int fd, void* buffer, std::size_t size);
ssize_t write(int fd, const void* buffer, std::size_t size);
int poll(struct pollfd* fds, nfds_t count, int timeoutMs);
int ioctl(int fd, unsigned long request, void* argument);
int tcgetattr(int fd, struct termios* attributes);
int tcsetattr(int fd, int action, const struct termios* attributes);
int socket(int domain, int type, int protocol);
int connect(int fd, const struct ::sockaddr* address, socklen_t length);
ssize_t send(int fd, const void* buffer, std::size_t size, int flags);
ssize_t recv(int fd, void* buffer, std::size_t size, int flags);
int shutdown(int fd, int how);
int pipe(int fds[2]);
void* calloc(std::size_t count, std::size_t size);
int fdatasync(int fd);
int rename(const char* from, const char* to);

// Test control. `nth` counts calls of that kind from now on: 1 is the very next call.
// A persistent fault fails that call and every later one until ResetFaults.
void FailCall(Call call, int nth, int error, bool persistent = false);
// Caps the size of reads/writes/sends/recvs of that kind to `maxBytes` until ResetFaults.
void LimitTransfer(Call call, std::size_t maxBytes);
void ResetFaults();
// Calls of that kind made since the last ResetFaults.
long CallCount(Call call);

// One ioctl call: its request and, for the modem-line requests (TIOCMBIS, TIOCMBIC, TIOCMSET),
// the bits its argument points to; 0 for every other request.
struct IoctlCall {
    unsigned long request;
    int bits;
};
// The last ioctl calls (at most 64) since the last ResetFaults, oldest first, failed ones too.
std::vector<IoctlCall> IoctlCalls();

}  // namespace platform::sys
