// The platform layer's sockets under Windows: a connect under way (to a listener whose queue
// is full, so it is never answered) ends soon after another thread closes its socket, in both
// the bounded and the blocking form; a bounded connect is given up at its limit, refused by a
// closed port, or connected and blocking again. Prints one line per case and "ok" at the end;
// the exit code is the number of failed cases.
#include "platform/Socket.h"
#include "platform/win/Win32.h"

#include <cstdio>
#include <vector>

namespace {

// A loopback listener that answers no further connection request: its queue is filled
// until one request stays unanswered.
class StalledListener {
public:
    StalledListener() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ::sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = ::inet_addr("127.0.0.1");
        ::bind(m_listener, reinterpret_cast<::sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 0);
        int length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<::sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 16 && !m_stalled; ++i) {
            const ::SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            m_fillers.push_back(filler);
            ::u_long nonBlocking = 1;
            ::ioctlsocket(filler, FIONBIO, &nonBlocking);
            ::connect(filler, reinterpret_cast<::sockaddr*>(&address), sizeof address);
            ::fd_set writable;
            writable.fd_count = 1;
            writable.fd_array[0] = filler;
            ::timeval wait{0, 300 * 1000};
            m_stalled = ::select(0, nullptr, &writable, nullptr, &wait) == 0;
        }
    }
    ~StalledListener() {
        for (::SOCKET filler : m_fillers) ::closesocket(filler);
        ::closesocket(m_listener);
    }
    bool Stalled() const { return m_stalled; }
    unsigned short Port() const { return m_port; }

private:
    ::SOCKET m_listener;
    std::vector<::SOCKET> m_fillers;
    unsigned short m_port = 0;
    bool m_stalled = false;
};

struct Attempt {
    platform::SOCKET socket;
    unsigned short port;
    bool bounded;
    int result;
    int error;
};

::DWORD WINAPI Connector(void* context) {
    auto* attempt = static_cast<Attempt*>(context);
    // The layer's address record has the system's layout.
    ::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(attempt->port);
    to.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    const auto* name = reinterpret_cast<const platform::sockaddr*>(&to);
    attempt->result = attempt->bounded ? platform::ConnectWithin(attempt->socket, name, sizeof to, 10000)
                                       : platform::connect(attempt->socket, name, sizeof to);
    attempt->error = platform::WSAGetLastError();
    return 0;
}

// A connect under way when another thread closes its socket fails within a second.
int ConnectEndsAtClose(bool bounded) {
    const char* what = bounded ? "ConnectWithin" : "connect";
    StalledListener listener;
    if (!listener.Stalled()) {
        std::printf("%s: skipped, every connection request was answered\n", what);
        return 0;
    }
    // Left to a connector that does not end, so that it never writes into freed memory.
    auto* attempt = new Attempt{platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), listener.Port(), bounded,
                                0, 0};
    ::HANDLE thread = ::CreateThread(nullptr, 0, Connector, attempt, 0, nullptr);
    ::Sleep(300);
    const ::DWORD start = ::GetTickCount();
    platform::closesocket(attempt->socket);
    const bool ended = ::WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0;
    const ::DWORD elapsed = ::GetTickCount() - start;
    ::CloseHandle(thread);
    const bool good = ended && elapsed < 1000 && attempt->result == SOCKET_ERROR && attempt->error == WSAENOTSOCK;
    std::printf("%s closed while connecting: %s after %lu ms (result %d, error %d)\n", what,
                good ? "ended" : "FAILED", static_cast<unsigned long>(elapsed), attempt->result, attempt->error);
    if (ended) delete attempt;
    return good ? 0 : 1;
}

::sockaddr_in Loopback(unsigned short port) {
    ::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    return to;
}

// The outcomes of a bounded connect: given up at its limit, refused, connected (and then
// blocking again, so a send and a receive of a byte go through).
int ConnectOutcomes() {
    int failed = 0;
    auto expect = [&failed](bool good, const char* what, int result, int error) {
        std::printf("%s: %s (result %d, error %d)\n", what, good ? "as expected" : "FAILED", result, error);
        if (!good) ++failed;
    };
    {
        StalledListener listener;
        if (listener.Stalled()) {
            const platform::SOCKET s = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            const ::sockaddr_in to = Loopback(listener.Port());
            const ::DWORD start = ::GetTickCount();
            const int result =
                platform::ConnectWithin(s, reinterpret_cast<const platform::sockaddr*>(&to), sizeof to, 300);
            const int error = platform::WSAGetLastError();
            const ::DWORD elapsed = ::GetTickCount() - start;
            expect(result == SOCKET_ERROR && error == WSAETIMEDOUT && elapsed >= 250 && elapsed < 5000,
                   "ConnectWithin to a listener that never answers", result, error);
            platform::closesocket(s);
        }
    }
    const ::SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::sockaddr_in address = Loopback(0);
    ::bind(listener, reinterpret_cast<::sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    int length = sizeof address;
    ::getsockname(listener, reinterpret_cast<::sockaddr*>(&address), &length);
    const platform::SOCKET s = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int result = platform::ConnectWithin(s, reinterpret_cast<const platform::sockaddr*>(&address), sizeof address, 3000);
    expect(result == 0, "ConnectWithin to a listener", result, platform::WSAGetLastError());
    const ::SOCKET accepted = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
    const int sent = platform::send(s, "k", 1, 0);
    char byte = 0;
    const int received = ::recv(accepted, &byte, 1, 0);
    expect(sent == 1 && received == 1 && byte == 'k', "a byte sent on the connected socket", sent,
           platform::WSAGetLastError());
    ::closesocket(accepted);
    platform::closesocket(s);
    const platform::SOCKET refused = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    result = platform::ConnectWithin(refused, reinterpret_cast<const platform::sockaddr*>(&address), sizeof address,
                                     3000);
    const int error = platform::WSAGetLastError();
    expect(result == SOCKET_ERROR && error == WSAECONNREFUSED, "ConnectWithin to a closed port", result, error);
    platform::closesocket(refused);
    return failed;
}

}  // namespace

int main() {
    platform::WSADATA data;
    if (platform::WSAStartup(MAKEWORD(1, 1), &data) != 0) return 100;
    int failed = 0;
    failed += ConnectEndsAtClose(true);
    failed += ConnectEndsAtClose(false);
    failed += ConnectOutcomes();
    if (platform::OpenSocketCount() != 0) {
        std::printf("%d sockets left open\n", platform::OpenSocketCount());
        ++failed;
    }
    platform::WSACleanup();
    if (failed == 0) std::printf("ok\n");
    return failed;
}
