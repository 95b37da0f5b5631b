/*
 * Fills the queue of a listener that never accepts by connecting to it without blocking until one
 * attempt hangs, and keeps those sockets open until destruction so that their places stay taken.
 */
#include "common/LoopbackStallingListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackStallingListener::LoopbackStallingListener() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 0);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<struct sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Connect until one request is no longer answered: the queue is then full.
    for (int i = 0; i < 16 && !m_stalled; ++i) {
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_fillers.push_back(filler);
        ::connect(filler, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
        struct pollfd entry = {filler, POLLOUT, 0};
        // A connection that the queue takes turns writable almost at once, so poll returning 0
        // after 300 ms means the request got no answer. If none of 16 attempts hangs, m_stalled
        // stays false.
        m_stalled = ::poll(&entry, 1, 300) == 0;
    }
}

LoopbackStallingListener::~LoopbackStallingListener() {
    for (int filler : m_fillers) ::close(filler);
    if (m_listener >= 0) ::close(m_listener);
}
