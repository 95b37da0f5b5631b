#include "sim/WakePipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

WakePipe::WakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_read = fds[0];
        m_write = fds[1];
    }
}

WakePipe::~WakePipe() {
    if (m_read >= 0) close(m_read);
    if (m_write >= 0) close(m_write);
}

void WakePipe::Wake() {
    const char one = 1;
    // A full pipe already means "wake up"; nothing more to do then.
    while (write(m_write, &one, 1) < 0 && errno == EINTR) {
    }
}

void WakePipe::Drain() {
    char buf[64];
    while (read(m_read, buf, sizeof buf) > 0) {
    }
}

}  // namespace sim
