/*
 * One thread runs Run, which polls a wake pipe, the listening socket and the current connection,
 * and cuts the received bytes into messages for the test to take. The test's calls share the
 * connection, the flags and the queue with it under m_lock, and m_changed announces each change.
 * Since poll waits without a time limit, stopping or closing the listener sets a flag and then
 * writes a byte to the pipe, in that order.
 */
#include "common/FakeTcpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

// The prefix counts the message without its own two bytes: 300 bytes give 0x01 0x2C. Two bytes can
// express at most 65535.
std::string FakeFrame(const std::string& message) {
    std::string framed;
    framed.push_back(static_cast<char>((message.size() >> 8) & 0xFF));
    framed.push_back(static_cast<char>(message.size() & 0xFF));
    return framed + message;
}

FakeTcpPeer::FakeTcpPeer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below, so several
    // peers can run at once.
    address.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listen, 4);
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (::pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
    // Started last, because Run uses the listening socket and the pipe straight away.
    m_thread = std::thread([this] { Run(); });
}

FakeTcpPeer::~FakeTcpPeer() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    char byte = 0;
    [[maybe_unused]] ssize_t written = ::write(m_wake[1], &byte, 1);
    // The thread must have ended before the descriptors are closed, as it may still be polling
    // them.
    m_thread.join();
    if (m_connection >= 0) ::close(m_connection);
    if (m_listen >= 0) ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void FakeTcpPeer::Run() {
    for (;;) {
        int connection;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stop) return;
            // The listener is closed on the thread that polls it, so it is never closed in the
            // middle of that poll; the notify releases StopListening.
            if (m_stopListening && m_listen >= 0) {
                ::close(m_listen);
                m_listen = -1;
                m_changed.notify_all();
            }
            // Copied under the lock because poll runs without it, which leaves senders free while
            // this thread waits.
            connection = m_connection;
        }
        // The listening socket is polled only while it is open; -1 entries are skipped.
        pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}, {connection, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) continue;
        if (fds[0].revents != 0) {
            char byte;
            [[maybe_unused]] ssize_t taken = ::read(m_wake[0], &byte, 1);
            // Back to the top, where the flags and the connection are read afresh.
            continue;
        }
        if (fds[1].revents & POLLIN) {
            int accepted = ::accept(m_listen, nullptr, nullptr);
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_connection >= 0) ::close(m_connection);
            m_connection = accepted;
            // Half a frame left from the old connection must not be joined to the first bytes of
            // the new one. Messages already queued stay.
            m_buffer.clear();
            ++m_accepted;
            m_changed.notify_all();
            continue;
        }
        if (connection >= 0 && fds[2].revents != 0) HandleReadable();
    }
}

void FakeTcpPeer::HandleReadable() {
    std::unique_lock<std::mutex> lock(m_lock);
    // Reset may have closed the connection between the poll and taking the lock.
    if (m_connection < 0) return;
    char chunk[4096];
    ssize_t got = ::recv(m_connection, chunk, sizeof chunk, 0);
    if (got <= 0) {
        ::close(m_connection);
        m_connection = -1;
        m_changed.notify_all();
        return;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(got));
    // TCP keeps no message borders, so one read may hold several frames or part of one. With 00 03
    // A B C 00 the length is 3, ABC is taken, and the last 00 waits for the next read.
    while (m_buffer.size() >= 2) {
        std::size_t length = (static_cast<unsigned char>(m_buffer[0]) << 8) | static_cast<unsigned char>(m_buffer[1]);
        if (m_buffer.size() < length + 2) break;
        std::string message = m_buffer.substr(2, length);
        m_buffer.erase(0, length + 2);
        if (m_responder) {
            // The responder runs with m_lock held, so it must not call this peer's locking
            // methods, which would deadlock. Replies go out before the message is queued.
            for (const std::string& reply : m_responder(message)) SendLocked(FakeFrame(reply));
        }
        m_messages.push_back(message);
        m_changed.notify_all();
    }
}

bool FakeTcpPeer::SendLocked(const std::string& bytes) {
    if (m_connection < 0) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process. A send may take only part, hence the loop.
        ssize_t n = ::send(m_connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool FakeTcpPeer::NextMessage(std::string& message, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_messages.empty(); }))
        return false;
    message = m_messages.front();
    m_messages.pop_front();
    return true;
}

bool FakeTcpPeer::NothingWithin(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    // A message queued earlier counts too and gives false at once; it stays in the queue.
    return !m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_messages.empty(); });
}

bool FakeTcpPeer::Send(const std::string& message) { return SendRaw(FakeFrame(message)); }

bool FakeTcpPeer::SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    return SendLocked(bytes);
}

bool FakeTcpPeer::WaitConnected(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_connection >= 0; });
}

bool FakeTcpPeer::WaitClosed(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    // Also true when nothing has connected yet.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_connection < 0; });
}

int FakeTcpPeer::AcceptedCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_accepted;
}

void FakeTcpPeer::Drop() {
    // Shut down rather than closed here: the peer's thread may be polling the descriptor,
    // and it closes it itself when it reads the end of the stream.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_connection >= 0) ::shutdown(m_connection, SHUT_RDWR);
}

void FakeTcpPeer::Reset() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_connection < 0) return;
        // Lingering with a time of zero makes close send a reset rather than an orderly end of
        // stream.
        const linger abort{1, 0};
        ::setsockopt(m_connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(m_connection);
        m_connection = -1;
        m_changed.notify_all();
    }
    // The peer's thread may be polling the closed descriptor: it looks again.
    char byte = 0;
    [[maybe_unused]] ssize_t written = ::write(m_wake[1], &byte, 1);
}

void FakeTcpPeer::StopListening() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_stopListening = true;
    char byte = 0;
    [[maybe_unused]] ssize_t written = ::write(m_wake[1], &byte, 1);
    // The wait releases m_lock, which Run needs in order to close the socket; on a repeated call
    // it returns at once.
    m_changed.wait(lock, [this] { return m_listen < 0; });
}

void FakeTcpPeer::SetResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_responder = std::move(responder);
}
