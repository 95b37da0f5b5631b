#include "platform/Socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/posix/Syscall.h"

namespace platform {
namespace {

// A socket behind its handle. Closing from another thread only marks it and shuts the
// connection down, which ends every wait on it for good (a shut socket polls as hung up);
// the descriptor is closed when the last operation using it has left, so no thread ever
// touches a descriptor number the system gave away again.
struct Entry {
    int fd = -1;
    int users = 0;
    bool closed = false;
};

std::mutex g_lock;
// Never destroyed: a thread still closing or waiting on a socket while the process exits
// must find the table, as it finds the socket library until the very end on Windows.
std::map<SOCKET, Entry>& g_sockets = *new std::map<SOCKET, Entry>;
SOCKET g_nextSocket = 1;
std::atomic<int> g_startups{0};
std::atomic<int> g_startupFailures{0};
std::atomic<int> g_startupError{0};
thread_local int t_lastError = 0;

int ToWsaError(int error) {
    switch (error) {
        case EINTR: return WSAEINTR;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE:
        case ENFILE: return WSAEMFILE;
        case EAGAIN: return WSAEWOULDBLOCK;
        case EINPROGRESS: return WSAEINPROGRESS;
        case EALREADY: return WSAEALREADY;
        case EBADF:
        case ENOTSOCK: return WSAENOTSOCK;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ECONNABORTED: return WSAECONNABORTED;
        case EPIPE:
        case ECONNRESET: return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        default: return WSASYSCALLFAILURE;
    }
}

int Fail(int wsaError) {
    t_lastError = wsaError;
    return SOCKET_ERROR;
}

int FailErrno() { return Fail(ToWsaError(errno)); }

void CloseDescriptors(const Entry& entry) { sys::close(entry.fd); }

// Holds one operation's use of a socket; invalid when the socket is unknown or closed.
class Use {
public:
    explicit Use(SOCKET s) : m_socket(s) {
        std::lock_guard<std::mutex> lock(g_lock);
        auto found = g_sockets.find(s);
        if (found == g_sockets.end() || found->second.closed) return;
        m_entry = &found->second;
        ++m_entry->users;
    }
    ~Use() {
        if (m_entry == nullptr) return;
        Entry last;
        {
            std::lock_guard<std::mutex> lock(g_lock);
            if (--m_entry->users > 0 || !m_entry->closed) return;
            last = *m_entry;
            g_sockets.erase(m_socket);
        }
        CloseDescriptors(last);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    bool Valid() const { return m_entry != nullptr; }
    int Fd() const { return m_entry->fd; }
    bool Closed() const {
        std::lock_guard<std::mutex> lock(g_lock);
        return m_entry->closed;
    }

private:
    SOCKET m_socket;
    Entry* m_entry = nullptr;
};

enum class Wait { Ready, TimedOut, Closed, Failed };

// Waits for `events` on the socket or for its close; a negative time-out waits without
// limit. Interrupted waits go on with the time left.
Wait WaitFor(const Use& use, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int left = -1;
        if (timeoutMs >= 0) {
            auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest < 0 ? 0 : static_cast<int>(rest);
        }
        struct pollfd fds[1] = {{use.Fd(), events, 0}};
        int ready = sys::poll(fds, 1, left);
        if (ready < 0) {
            if (errno == EINTR) continue;
            FailErrno();
            return Wait::Failed;
        }
        if (use.Closed()) {
            Fail(WSAENOTSOCK);
            return Wait::Closed;
        }
        if (ready == 0) return Wait::TimedOut;
        if (fds[0].revents & POLLNVAL) {
            Fail(WSAENOTSOCK);
            return Wait::Failed;
        }
        return Wait::Ready;
    }
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
    if (g_startupFailures.load() > 0) {
        g_startupFailures.fetch_sub(1);
        return g_startupError.load();
    }
    const BYTE major = static_cast<BYTE>(versionRequested & 0xFF);
    const BYTE minor = static_cast<BYTE>(versionRequested >> 8);
    if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
    if (data != nullptr) {
        std::memset(data, 0, sizeof *data);
        data->wVersion = MAKEWORD(1, 1);
        data->wHighVersion = MAKEWORD(2, 2);
        std::strncpy(data->szDescription, "POSIX sockets", sizeof data->szDescription - 1);
        std::strncpy(data->szSystemStatus, "Running", sizeof data->szSystemStatus - 1);
    }
    g_startups.fetch_add(1);
    return 0;
}

int WSACleanup() {
    int count = g_startups.load();
    while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? 0 : Fail(WSANOTINITIALISED);
}

int WSAGetLastError() { return t_lastError; }

SOCKET socket(int af, int type, int protocol) {
    if (af != AF_INET || type != SOCK_STREAM || (protocol != 0 && protocol != IPPROTO_TCP)) {
        Fail(af != AF_INET ? WSAEAFNOSUPPORT : WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    Entry entry;
    entry.fd = sys::socket(PF_INET, ::SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (entry.fd < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    const SOCKET s = g_nextSocket++;
    g_sockets[s] = entry;
    return s;
}

namespace {

// The connect of both forms; a negative time-out waits as long as the system does.
int ConnectFor(SOCKET s, const sockaddr* name, int nameLength, int timeoutMs) {
    Use use(s);
    if (!use.Valid()) return Fail(WSAENOTSOCK);
    if (name == nullptr || nameLength < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
    sockaddr_in given;
    std::memcpy(&given, name, sizeof given);
    if (given.sin_family != AF_INET) return Fail(WSAEAFNOSUPPORT);
    struct ::sockaddr_in to{};
    to.sin_family = PF_INET;
    to.sin_port = given.sin_port;
    to.sin_addr.s_addr = given.sin_addr.s_addr;
    const auto* address = reinterpret_cast<const struct ::sockaddr*>(&to);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // The socket does not block, so a close can end the wait; asking again once it is
    // writable gives the outcome (0 when connected, else the reason it failed).
    bool started = false;
    for (;;) {
        if (sys::connect(use.Fd(), address, sizeof to) == 0) return 0;
        const int error = errno;
        if (error == EISCONN && started) return 0;
        if (error == EINTR) continue;
        if (error != EINPROGRESS && error != EALREADY) {
            return use.Closed() ? Fail(WSAENOTSOCK) : Fail(ToWsaError(error));
        }
        started = true;
        int left = -1;
        if (timeoutMs >= 0) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest < 0 ? 0 : static_cast<int>(rest);
        }
        const Wait waited = WaitFor(use, POLLOUT, left);
        if (waited == Wait::TimedOut) return Fail(WSAETIMEDOUT);
        if (waited != Wait::Ready) return SOCKET_ERROR;
    }
}

}  // namespace

int connect(SOCKET s, const sockaddr* name, int nameLength) { return ConnectFor(s, name, nameLength, -1); }

int ConnectWithin(SOCKET s, const sockaddr* name, int nameLength, DWORD timeoutMs) {
    const DWORD limit = timeoutMs > 0x7fffffffu ? 0x7fffffffu : timeoutMs;
    return ConnectFor(s, name, nameLength, static_cast<int>(limit));
}

namespace {

// Sends the whole buffer; a negative limit waits without one.
int SendFor(SOCKET s, const char* buffer, int length, int timeoutMs) {
    Use use(s);
    if (!use.Valid()) return Fail(WSAENOTSOCK);
    if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int sent = 0;
    while (sent < length) {
        ssize_t n = sys::send(use.Fd(), buffer + sent, static_cast<std::size_t>(length - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return use.Closed() ? Fail(WSAENOTSOCK) : FailErrno();
        int left = -1;
        if (timeoutMs >= 0) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest < 0 ? 0 : static_cast<int>(rest);
        }
        const Wait wait = WaitFor(use, POLLOUT, left);
        if (wait == Wait::TimedOut) return Fail(WSAETIMEDOUT);
        if (wait != Wait::Ready) return SOCKET_ERROR;
    }
    return sent;
}

}  // namespace

int send(SOCKET s, const char* buffer, int length, int) { return SendFor(s, buffer, length, -1); }

int SendWithin(SOCKET s, const char* buffer, int length, DWORD timeoutMs) {
    const DWORD limit = timeoutMs > 0x7fffffffu ? 0x7fffffffu : timeoutMs;
    return SendFor(s, buffer, length, static_cast<int>(limit));
}

int recv(SOCKET s, char* buffer, int length, int) {
    Use use(s);
    if (!use.Valid()) return Fail(WSAENOTSOCK);
    if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT);
    for (;;) {
        ssize_t n = sys::recv(use.Fd(), buffer, static_cast<std::size_t>(length), 0);
        // A close by another thread shuts the connection, which reads as its end: it is the
        // close's failure all the same.
        if (n == 0 && length > 0 && use.Closed()) return Fail(WSAENOTSOCK);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return use.Closed() ? Fail(WSAENOTSOCK) : FailErrno();
        if (WaitFor(use, POLLIN, -1) != Wait::Ready) return SOCKET_ERROR;
    }
}

int select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
    if (readfds == nullptr || readfds->fd_count != 1 || writefds != nullptr || exceptfds != nullptr) {
        return Fail(WSAEINVAL);
    }
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(WSAEINVAL);
    Use use(readfds->fd_array[0]);
    if (!use.Valid()) return Fail(WSAENOTSOCK);
    int timeoutMs = -1;
    if (timeout != nullptr) {
        const long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
        timeoutMs = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
    }
    switch (WaitFor(use, POLLIN, timeoutMs)) {
        case Wait::Ready:
            return 1;
        case Wait::TimedOut:
            FdZero(readfds);
            return 0;
        default:
            return SOCKET_ERROR;
    }
}

int closesocket(SOCKET s) {
    Entry last;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto found = g_sockets.find(s);
        if (found == g_sockets.end() || found->second.closed) return Fail(WSAENOTSOCK);
        Entry& entry = found->second;
        entry.closed = true;
        if (entry.users > 0) {
            // The last user closes the descriptor; until then the shut connection ends every
            // wait on it, also one that has not begun yet.
            sys::shutdown(entry.fd, SHUT_RDWR);
            return 0;
        }
        last = entry;
        g_sockets.erase(found);
    }
    CloseDescriptors(last);
    return 0;
}

void FailWsaStartup(int error, int count) {
    g_startupError.store(error);
    g_startupFailures.store(count);
}

int WsaStartupCount() { return g_startups.load(); }

int OpenSocketCount() {
    std::lock_guard<std::mutex> lock(g_lock);
    return static_cast<int>(g_sockets.size());
}

}  // namespace platform
