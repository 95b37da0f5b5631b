#include "platform/com/WorkDescriptor.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/com/PumpDescriptor.h"

namespace platform {

namespace {

bool Watch(int poll, int fd) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    return ::epoll_ctl(poll, EPOLL_CTL_ADD, fd, &interest) == 0;
}

}  // namespace

WorkDescriptor::WorkDescriptor() {
    const int pump = GetApartmentPumpDescriptor();
    if (pump < 0) return;
    m_poll = ::epoll_create1(EPOLL_CLOEXEC);
    m_pending = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Level-triggered on both: the epoll descriptor stays readable exactly as long as one
    // of them is, and nobody ever reads the pump descriptor.
    if (m_poll >= 0 && m_pending >= 0 && Watch(m_poll, pump) && Watch(m_poll, m_pending)) return;
    if (m_poll >= 0) ::close(m_poll);
    if (m_pending >= 0) ::close(m_pending);
    m_poll = -1;
    m_pending = -1;
}

WorkDescriptor::~WorkDescriptor() {
    if (m_poll >= 0) ::close(m_poll);
    if (m_pending >= 0) ::close(m_pending);
}

void WorkDescriptor::SetPending(bool pending) {
    if (!Valid() || pending == m_marked) return;
    std::uint64_t count = 1;
    const ssize_t done = pending ? ::write(m_pending, &count, sizeof count) : ::read(m_pending, &count, sizeof count);
    if (done == static_cast<ssize_t>(sizeof count)) m_marked = pending;
}

bool WorkDescriptor::Wait(DWORD timeoutMs) const {
    if (!Valid()) return false;
    pollfd ready{m_poll, POLLIN, 0};
    const int timeout = timeoutMs == INFINITE ? -1 : static_cast<int>(timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : timeoutMs);
    // A signal ends the wait early; the caller's deadline decides whether to wait again.
    return ::poll(&ready, 1, timeout) > 0;
}

}  // namespace platform
