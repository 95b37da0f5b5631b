/*
 * Wraps send, write and poll so that signals and short writes are dealt with here and not by the
 * caller. Failure shows only in the return value; the descriptor stays open until CloseFd.
 */
#include "sim/FdIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace sim {

bool FdIo::WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send() keeps a peer that has gone away from raising SIGPIPE; the line of a
        // pseudo-terminal is no socket and takes write().
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // A non-blocking descriptor with a full buffer gets one second to take more. If it
                // does not, the write fails, and part of the buffer may already be out.
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 1000) <= 0) return false;
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int FdIo::WaitReadable(int fd, int wakeFd, int timeoutMs) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        const int r = poll(p, count, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        // The wake descriptor is tested first, so a wake-up wins even when fd has data as well.
        if (count == 2 && p[1].revents) return -1;
        return 1;
    }
}

// Leaves -1 in the caller's variable, so a second call closes nothing.
void FdIo::CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace sim

namespace sim {

long long FdIo::NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace sim
