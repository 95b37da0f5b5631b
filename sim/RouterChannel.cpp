/*
 * Serves one TCP connection at a time and turns its byte stream into inbox messages, each preceded
 * on the wire by its length. IoThread polls the wake pipe, the listener and the current
 * connection; bytes read collect in m_input, from which ParseInput cuts complete messages. Send,
 * WriteRaw and Disconnect act on m_conn under m_connMutex, while the descriptor is closed by the
 * I/O thread, or by Stop once that thread has been joined.
 */
#include "sim/RouterChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sim/FdIo.h"
#include "sim/TcpListener.h"

namespace sim {

RouterChannel::RouterChannel(MessageInbox& inbox, SimRecord& record, int port)
    : Channel(inbox, record), m_port(port) {}

RouterChannel::~RouterChannel() { Stop(); }

bool RouterChannel::Start() {
    if (!m_wake.Valid()) return false;
    m_listen = TcpListener::Listen(m_port);
    if (m_listen < 0) {
        m_record.Add(SimEntry::Kind::Failure, "cannot listen on 127.0.0.1");
        return false;
    }
    m_stop = false;
    m_thread = std::thread(&RouterChannel::IoThread, this);
    return true;
}

void RouterChannel::Stop() {
    m_stop = true;
    // The I/O thread polls without a time-out, so the flag alone would go unseen. The descriptors
    // are closed only after the join, when that thread no longer polls them.
    m_wake.Wake();
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_connMutex);
        FdIo::CloseFd(m_conn);
    }
    FdIo::CloseFd(m_listen);
}

bool RouterChannel::Send(const std::string& message) {
    // Two bytes hold at most 65535. A 300-byte message gets the prefix 01 2C.
    if (message.size() > 0xFFFF) return false;
    std::string wire;
    wire += static_cast<char>((message.size() >> 8) & 0xFF);
    wire += static_cast<char>(message.size() & 0xFF);
    wire += message;
    std::lock_guard<std::mutex> lock(m_connMutex);
    if (m_conn < 0) {
        m_record.Add(SimEntry::Kind::Link, "not connected, message not sent");
        return false;
    }
    const int split = m_faults.splitMs.exchange(0);
    if (split > 0) {
        // Half of the prefixed bytes: a 10-byte message makes 12, sent as 6 and 6, so the reader
        // first gets the length with only part of the body. The lock is kept during the pause, so
        // no other write lands between the halves.
        const std::size_t half = wire.size() / 2;
        if (!FdIo::WriteAll(m_conn, wire.substr(0, half))) return false;
        m_record.Add(SimEntry::Kind::Link, "message split, pausing " + std::to_string(split) + " ms");
        FdIo::WaitReadable(m_wake.ReadFd(), -1, split);
        return FdIo::WriteAll(m_conn, wire.substr(half));
    }
    return FdIo::WriteAll(m_conn, wire);
}

bool RouterChannel::WriteRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_connMutex);
    if (m_conn < 0) return false;
    m_record.Add(SimEntry::Kind::Link, "raw bytes " + Printable(bytes));
    return FdIo::WriteAll(m_conn, bytes);
}

void RouterChannel::Disconnect() {
    std::lock_guard<std::mutex> lock(m_connMutex);
    // The I/O thread sees the end of the stream and closes the descriptor itself.
    if (m_conn >= 0) shutdown(m_conn, SHUT_RDWR);
}

void RouterChannel::CloseConnection(const char* why) {
    {
        std::lock_guard<std::mutex> lock(m_connMutex);
        FdIo::CloseFd(m_conn);
    }
    // Part of a message left from this connection must not be joined to the first bytes of the
    // next.
    m_input.clear();
    m_record.Add(SimEntry::Kind::Link, why);
}

void RouterChannel::ParseInput() {
    while (m_input.size() >= 2) {
        const std::size_t length = (static_cast<unsigned char>(m_input[0]) << 8) |
                                   static_cast<unsigned char>(m_input[1]);
        if (length > kMaxMessage) {
            CloseConnection("length field above 4096, connection dropped");
            return;
        }
        // Example: after 00 03 41 42 four bytes are there and five are needed, so they wait in
        // m_input; when 43 arrives, ABC is pushed. A length of 0 pushes an empty message.
        if (m_input.size() < 2 + length) return;
        const std::string message = m_input.substr(2, length);
        m_input.erase(0, 2 + length);
        m_record.Add(SimEntry::Kind::Received, message);
        m_inbox.Push(message);
    }
}

void RouterChannel::DrainConnection(int conn) {
    char buf[512];
    ssize_t n;
    // MSG_DONTWAIT ends the loop when nothing more is waiting, instead of blocking the I/O thread.
    while ((n = recv(conn, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        m_input.append(buf, static_cast<std::size_t>(n));
        ParseInput();
    }
}

void RouterChannel::IoThread() {
    while (!m_stop) {
        int conn;
        {
            std::lock_guard<std::mutex> lock(m_connMutex);
            conn = m_conn;
        }
        pollfd p[3] = {{m_wake.ReadFd(), POLLIN, 0}, {m_listen, POLLIN, 0}, {conn, POLLIN, 0}};
        const int r = poll(p, conn >= 0 ? 3 : 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || m_stop) break;
        if (p[0].revents) m_wake.Drain();
        if (p[1].revents & POLLIN) {
            const int fd = TcpListener::Accept(m_listen);
            if (fd < 0 && errno != EAGAIN && errno != ECONNABORTED) {
                // A listener that keeps failing would wake this loop for ever.
                m_record.Add(SimEntry::Kind::Failure, "accept failed, no more connections taken");
                int dead = m_listen;
                // poll skips a negative descriptor, so an open connection is still served.
                m_listen = -1;
                FdIo::CloseFd(dead);
                continue;
            }
            if (fd >= 0) {
                if (conn >= 0) {
                    // The cash register may close and reconnect at once; what it sent
                    // before closing still counts.
                    DrainConnection(conn);
                    CloseConnection("previous connection replaced");
                }
                {
                    std::lock_guard<std::mutex> lock(m_connMutex);
                    m_conn = fd;
                }
                m_record.Add(SimEntry::Kind::Link, "connected");
                // p[2] still describes the connection polled before this one was accepted, so the
                // poll is repeated with the new descriptor.
                continue;
            }
        }
        if (conn >= 0 && p[2].revents) {
            char buf[512];
            const ssize_t n = read(conn, buf, sizeof buf);
            if (n <= 0) {
                CloseConnection("disconnected");
                continue;
            }
            m_input.append(buf, static_cast<std::size_t>(n));
            ParseInput();
        }
    }
}

}  // namespace sim
