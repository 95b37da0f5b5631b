#include "platform/Socket.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/win/Win32.h"

// The address records keep the Winsock layouts and are handed to the system as they are.
static_assert(sizeof(platform::sockaddr_in) == sizeof(::sockaddr_in));
static_assert(sizeof(platform::sockaddr) == sizeof(::sockaddr));

namespace platform {
namespace {

// The layer's socket numbers are never reused; each stands for one system socket, and a
// number whose socket was closed fails with WSAENOTSOCK. Closing from another thread only
// marks the entry and shuts the connection down, which ends every wait on it; the system
// handle is closed when the last operation using it has left, so no thread ever passes the
// system a handle value that it may have given to a newer socket meanwhile.
struct Entry {
    ::SOCKET system = INVALID_SOCKET;
    int users = 0;
    bool closed = false;
    // The event a connect under way waits on, set also by closesocket: a socket that is not
    // connected yet cannot be shut down, so only this ends that wait.
    ::HANDLE connecting = nullptr;
};

std::mutex& TableLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// Never destroyed, so a worker that closes its socket while the process exits finds it.
std::unordered_map<SOCKET, Entry>& Table() {
    static auto* table = new std::unordered_map<SOCKET, Entry>;
    return *table;
}
SOCKET g_nextSocket = 1;

std::atomic<int> g_startups{0};
std::atomic<int> g_startupFailures{0};
std::atomic<int> g_startupError{0};

int Fail(int error) {
    ::WSASetLastError(error);
    return SOCKET_ERROR;
}

bool Closed(SOCKET s) {
    std::lock_guard<std::mutex> lock(TableLock());
    auto found = Table().find(s);
    return found == Table().end() || found->second.closed;
}

// Holds one operation's use of a socket; its system handle is INVALID_SOCKET when the socket
// is unknown or closed.
class Use {
public:
    explicit Use(SOCKET s) : m_socket(s) {
        std::lock_guard<std::mutex> lock(TableLock());
        auto found = Table().find(s);
        if (found == Table().end() || found->second.closed) return;
        ++found->second.users;
        m_system = found->second.system;
    }
    ~Use() {
        if (m_system == INVALID_SOCKET) return;
        {
            std::lock_guard<std::mutex> lock(TableLock());
            auto found = Table().find(m_socket);
            if (--found->second.users > 0 || !found->second.closed) return;
            Table().erase(found);
        }
        ::closesocket(m_system);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    ::SOCKET System() const { return m_system; }

private:
    SOCKET m_socket;
    ::SOCKET m_system = INVALID_SOCKET;
};

// Makes `event` the one closesocket sets while a connect of `s` waits; false when the
// socket was closed meanwhile. Null ends the watch, closed or not.
bool WatchConnect(SOCKET s, ::HANDLE event) {
    std::lock_guard<std::mutex> lock(TableLock());
    auto found = Table().find(s);
    if (found == Table().end() || (event != nullptr && found->second.closed)) return false;
    found->second.connecting = event;
    return true;
}

// The connect of both forms. It runs non-blocking and its end is awaited on an event that
// closesocket sets as well, so a close by another thread ends the wait at once; the socket
// is blocking again afterwards.
int ConnectFor(SOCKET s, const sockaddr* name, int nameLength, DWORD timeoutMs) {
    const Use use(s);
    const ::SOCKET system = use.System();
    if (system == INVALID_SOCKET) return Fail(WSAENOTSOCK);
    if (name == nullptr || nameLength < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
    const ::HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) return Fail(WSAENOBUFS);
    if (!WatchConnect(s, done)) {
        ::CloseHandle(done);
        return Fail(WSAENOTSOCK);
    }
    int result = ::WSAEventSelect(system, done, FD_CONNECT);
    if (result != SOCKET_ERROR) result = ::connect(system, reinterpret_cast<const ::sockaddr*>(name), nameLength);
    if (result == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        const ::DWORD waited = ::WaitForSingleObject(done, timeoutMs);
        ::WSANETWORKEVENTS events{};
        if (waited == WAIT_TIMEOUT) {
            result = Fail(WSAETIMEDOUT);
        } else if (waited != WAIT_OBJECT_0 || Closed(s)) {
            result = Fail(WSAENOTSOCK);
        } else if (::WSAEnumNetworkEvents(system, nullptr, &events) == SOCKET_ERROR) {
            result = SOCKET_ERROR;
        } else if ((events.lNetworkEvents & FD_CONNECT) == 0) {
            result = Fail(WSAECONNREFUSED);
        } else {
            const int error = events.iErrorCode[FD_CONNECT_BIT];
            result = error != 0 ? Fail(error) : 0;
        }
    }
    WatchConnect(s, nullptr);
    const int keep = result == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    ::CloseHandle(done);
    if (Closed(s)) return Fail(WSAENOTSOCK);
    ::WSAEventSelect(system, nullptr, 0);
    ::u_long nonBlocking = 0;
    ::ioctlsocket(system, FIONBIO, &nonBlocking);
    if (result == SOCKET_ERROR) ::WSASetLastError(keep);
    return result;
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
    ::WSADATA system{};
    const int result = ::WSAStartup(versionRequested, &system);
    if (result != 0) return result;
    if (data != nullptr) {
        std::memset(data, 0, sizeof *data);
        data->wVersion = system.wVersion;
        data->wHighVersion = system.wHighVersion;
        std::snprintf(data->szDescription, sizeof data->szDescription, "%s", system.szDescription);
        std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "%s", system.szSystemStatus);
    }
    g_startups.fetch_add(1);
    return 0;
}

int WSACleanup() {
    int count = g_startups.load();
    while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) return Fail(WSANOTINITIALISED);
    return ::WSACleanup();
}

int WSAGetLastError() { return ::WSAGetLastError(); }

SOCKET socket(int af, int type, int protocol) {
    if (af != AF_INET || type != SOCK_STREAM || (protocol != 0 && protocol != IPPROTO_TCP)) {
        Fail(af != AF_INET ? WSAEAFNOSUPPORT : WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    const ::SOCKET system = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (system == INVALID_SOCKET) return INVALID_SOCKET;
    // Not handed to programs the cash register starts.
    ::SetHandleInformation(reinterpret_cast<::HANDLE>(system), HANDLE_FLAG_INHERIT, 0);
    std::lock_guard<std::mutex> lock(TableLock());
    const SOCKET s = g_nextSocket++;
    Table()[s] = Entry{system};
    return s;
}

int connect(SOCKET s, const sockaddr* name, int nameLength) { return ConnectFor(s, name, nameLength, INFINITE); }

int ConnectWithin(SOCKET s, const sockaddr* name, int nameLength, DWORD timeoutMs) {
    return ConnectFor(s, name, nameLength, timeoutMs);
}

int send(SOCKET s, const char* buffer, int length, int flags) {
    const Use use(s);
    const ::SOCKET system = use.System();
    if (system == INVALID_SOCKET) return Fail(WSAENOTSOCK);
    if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT);
    int sent = 0;
    while (sent < length) {
        const int n = ::send(system, buffer + sent, length - sent, flags);
        if (n == SOCKET_ERROR) return SOCKET_ERROR;
        sent += n;
    }
    return sent;
}

int SendWithin(SOCKET s, const char* buffer, int length, DWORD timeoutMs) {
    const Use use(s);
    const ::SOCKET system = use.System();
    if (system == INVALID_SOCKET) return Fail(WSAENOTSOCK);
    // A blocking send gives up after the socket's send time-out; the connection is closed
    // after such a failure, as Winsock leaves it in no known state.
    const ::DWORD limit = timeoutMs;
    if (::setsockopt(system, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit) ==
        SOCKET_ERROR) {
        return SOCKET_ERROR;
    }
    return send(s, buffer, length, 0);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    const Use use(s);
    const ::SOCKET system = use.System();
    if (system == INVALID_SOCKET) return Fail(WSAENOTSOCK);
    const int n = ::recv(system, buffer, length, flags);
    if (n != SOCKET_ERROR && Closed(s)) return Fail(WSAENOTSOCK);
    return n;
}

int select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
    if (readfds == nullptr || readfds->fd_count != 1 || writefds != nullptr || exceptfds != nullptr) {
        return Fail(WSAEINVAL);
    }
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(WSAEINVAL);
    const SOCKET s = readfds->fd_array[0];
    const Use use(s);
    const ::SOCKET system = use.System();
    if (system == INVALID_SOCKET) return Fail(WSAENOTSOCK);
    ::fd_set readable;
    readable.fd_count = 1;
    readable.fd_array[0] = system;
    ::timeval wait{};
    if (timeout != nullptr) {
        wait.tv_sec = timeout->tv_sec;
        wait.tv_usec = timeout->tv_usec;
    }
    const int ready = ::select(0, &readable, nullptr, nullptr, timeout != nullptr ? &wait : nullptr);
    if (ready == SOCKET_ERROR) return SOCKET_ERROR;
    if (Closed(s)) return Fail(WSAENOTSOCK);
    if (ready == 0) {
        FdZero(readfds);
        return 0;
    }
    return 1;
}

int closesocket(SOCKET s) {
    ::SOCKET system = INVALID_SOCKET;
    {
        std::lock_guard<std::mutex> lock(TableLock());
        auto found = Table().find(s);
        if (found == Table().end() || found->second.closed) return Fail(WSAENOTSOCK);
        Entry& entry = found->second;
        entry.closed = true;
        if (entry.users > 0) {
            // A select of another thread on this socket does not end when the socket is
            // closed; shut down, it is readable, and the waiter then finds it closed. The
            // last user closes the handle.
            ::shutdown(entry.system, SD_BOTH);
            if (entry.connecting != nullptr) ::SetEvent(entry.connecting);
            return 0;
        }
        system = entry.system;
        Table().erase(found);
    }
    return ::closesocket(system) == SOCKET_ERROR ? SOCKET_ERROR : 0;
}

void FailWsaStartup(int error, int count) {
    g_startupError.store(error);
    g_startupFailures.store(count);
}

int WsaStartupCount() { return g_startups.load(); }

int OpenSocketCount() {
    std::lock_guard<std::mutex> lock(TableLock());
    return static_cast<int>(Table().size());
}

}  // namespace platform
