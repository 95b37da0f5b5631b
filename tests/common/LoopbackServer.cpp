/*
 * Serves one TCP connection at a time from a listener bound to 127.0.0.1. The constructor opens
 * the listener, Accept replaces the current client, and the send and receive calls then work on
 * that client. Waits for input go through WaitReadable, so the recv that follows finds data, an
 * end of stream or an error ready. The frame calls put a two-byte length on top of Send and
 * Receive.
 */
#include "common/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// A closed or reset connection is readable too, so true does not promise bytes.
bool WaitReadable(int fd, int timeoutMs) {
    struct pollfd entry = {fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready == 1;
}

}  // namespace

LoopbackServer::LoopbackServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes bind pick a free port; getsockname then writes the real one into `address`.
    address.sin_port = 0;
    ::bind(m_listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 8);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<struct sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

LoopbackServer::~LoopbackServer() {
    CloseClient();
    if (m_listener >= 0) ::close(m_listener);
}

bool LoopbackServer::HasPendingConnection(int timeoutMs) { return WaitReadable(m_listener, timeoutMs); }

bool LoopbackServer::Accept(int timeoutMs) {
    CloseClient();
    if (!WaitReadable(m_listener, timeoutMs)) return false;
    m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    return m_client >= 0;
}

bool LoopbackServer::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, so the caller gets
        // false instead of SIGPIPE ending the test process.
        ssize_t n = ::send(m_client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool LoopbackServer::SendFrame(const std::string& payload) {
    std::string frame;
    frame += static_cast<char>((payload.size() >> 8) & 0xFF);
    frame += static_cast<char>(payload.size() & 0xFF);
    return Send(frame + payload);
}

bool LoopbackServer::Receive(std::string& bytes, std::size_t count, int timeoutMs) {
    bytes.clear();
    char buffer[4096];
    while (bytes.size() < count) {
        if (!WaitReadable(m_client, timeoutMs)) return false;
        std::size_t want = count - bytes.size();
        // Asks for no more than is still missing, so the bytes of a following message stay in the
        // socket for the next call.
        ssize_t n = ::recv(m_client, buffer, want < sizeof buffer ? want : sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool LoopbackServer::ReceiveFrame(std::string& payload, int timeoutMs) {
    std::string length;
    if (!Receive(length, 2, timeoutMs)) return false;
    // The casts keep bytes from 0x80 up positive. 01 2C gives 1 * 256 + 44 = 300.
    std::size_t size = static_cast<unsigned char>(length[0]) * 256u + static_cast<unsigned char>(length[1]);
    return Receive(payload, size, timeoutMs);
}

bool LoopbackServer::Silent(int timeoutMs) { return !WaitReadable(m_client, timeoutMs); }

bool LoopbackServer::PeerClosed(int timeoutMs) {
    char byte;
    for (;;) {
        if (!WaitReadable(m_client, timeoutMs)) return false;
        // Unread bytes are thrown away one by one until the end of the stream shows; a reset
        // counts as closed too.
        ssize_t n = ::recv(m_client, &byte, 1, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

void LoopbackServer::CloseClient() {
    if (m_client >= 0) ::close(m_client);
    m_client = -1;
}

void LoopbackServer::ResetClient() {
    if (m_client < 0) return;
    // Lingering switched on with zero seconds makes close send a reset and drop unsent data.
    const linger abort{1, 0};
    ::setsockopt(m_client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    CloseClient();
}

std::string HexBytes(const char* hex) {
    std::string bytes;
    std::string digits;
    for (const char* p = hex; *p != '\0'; ++p) {
        if (*p == ' ') continue;
        digits += *p;
        // Digits pair up across spaces, and an odd one at the end adds no byte: "0 041 5" gives 00
        // 41.
        if (digits.size() == 2) {
            bytes += static_cast<char>(std::strtol(digits.c_str(), nullptr, 16));
            digits.clear();
        }
    }
    return bytes;
}
