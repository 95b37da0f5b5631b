/*
 * Plays the terminal's side of the router link with fixed answers, so that a latency figure holds
 * as little terminal work as possible. Start opens the listener and hands it to a thread; Serve
 * accepts a connection and Converse answers its messages until the peer closes. The time of the
 * latest result crosses to the bench thread through an atomic.
 */
#include "RawRouterTerminal.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sim/FdIo.h"
#include "sim/TcpListener.h"

namespace {

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Framed(const std::string& message) {
    std::string out;
    out += static_cast<char>((message.size() >> 8) & 0xFF);
    out += static_cast<char>(message.size() & 0xFF);
    return out + message;
}

bool ReadExactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool RawRouterTerminal::Start() {
    m_listen = sim::TcpListener::Listen(m_port);
    if (m_listen < 0) return false;
    m_thread = std::thread([this] { Serve(); });
    return true;
}

// The join waits for Converse, which returns when its client disconnects, so the client has to
// close first. The listener is closed after the join because Serve still polls it until then.
void RawRouterTerminal::Stop() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    sim::FdIo::CloseFd(m_listen);
}

void RawRouterTerminal::Serve() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 200 ms limit lets the loop look at m_stop even when nobody connects.
        if (::poll(&p, 1, 200) <= 0) continue;
        const int fd = sim::TcpListener::Accept(m_listen);
        if (fd < 0) continue;
        Converse(fd);
        ::close(fd);
    }
}

void RawRouterTerminal::Converse(int fd) {
    const std::string result = "D 003************1234;20261222101500;1;042;123456789012;0001;00000004200;;";
    for (;;) {
        unsigned char length[2];
        if (!ReadExactly(fd, reinterpret_cast<char*>(length), 2)) return;
        std::string message(static_cast<std::size_t>(length[0] * 256 + length[1]), '\0');
        if (!ReadExactly(fd, message.data(), message.size())) return;
        if (message.empty() || message[0] == '[') continue;
        std::string answer = Framed("[00]") + Framed(message[0] == 'a' ? "D 000" : result);
        // All but the last byte goes out first. For 'a' the answer is 6 + 7 = 13 bytes: 12 are
        // written, the time is noted, then the 13th completes the frame, so the reader cannot have
        // the whole result before the time is stored.
        if (!sim::FdIo::WriteAll(fd, answer.substr(0, answer.size() - 1))) return;
        m_lastResultNs = NowNs();
        if (!sim::FdIo::WriteAll(fd, answer.substr(answer.size() - 1))) return;
    }
}
