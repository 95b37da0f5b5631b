// TCP sockets with the names, values and semantics of Windows Sockets 1.1, the subset the
// router link and the host back end use. Any thread may call; a socket may be closed by one
// thread while another waits on it in select, recv or connect, and that wait then ends
// with SOCKET_ERROR. Host names are never resolved: addresses are dotted IPv4 text.
//
//   WSADATA wsa;
//   WSAStartup(MAKEWORD(1, 1), &wsa);
//   SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
//   sockaddr_in to{}; to.sin_family = AF_INET; to.sin_port = htons(6000);
//   to.sin_addr.s_addr = inet_addr("127.0.0.1");
//   connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
//   fd_set set; FdZero(&set); FdSet(s, &set);
//   timeval wait{0, 100 * 1000};
//   if (select(0, &set, nullptr, nullptr, &wait) == 1 && FdIsSet(s, &set)) recv(s, &byte, 1, 0);
//   closesocket(s); WSACleanup();
#pragma once

#include <bit>
#include <cstdint>

#include "platform/Types.h"

// The system's socket headers define some of these names as macros; they are set aside
// here so this header may follow them, and restored at its end. Where both are seen, use
// these names unqualified: the system's macros have the same values.
#pragma push_macro("AF_INET")
#pragma push_macro("INADDR_NONE")
#pragma push_macro("htons")
#undef AF_INET
#undef INADDR_NONE
#undef htons

namespace platform {

// An opaque handle, as on Windows; never reused within the process, so a stale copy held
// by another thread can only fail, never reach a newer socket.
using SOCKET = std::uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr std::uint32_t INADDR_NONE = 0xFFFFFFFFu;

// Error codes of WSAGetLastError.
constexpr int WSAEINTR = 10004;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSASYSCALLFAILURE = 10107;

constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};

struct in_addr {
    std::uint32_t s_addr;  // network byte order
};

struct sockaddr {
    WORD sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    std::int16_t sin_family;
    WORD sin_port;  // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};

struct timeval {
    long tv_sec;
    long tv_usec;
};

// A set of at most one socket: every wait of the component is on a single socket.
struct fd_set {
    UINT fd_count;
    SOCKET fd_array[1];
};

inline void FdZero(fd_set* set) { set->fd_count = 0; }
inline void FdSet(SOCKET s, fd_set* set) {
    set->fd_array[0] = s;
    set->fd_count = 1;
}
inline bool FdIsSet(SOCKET s, const fd_set* set) { return set->fd_count == 1 && set->fd_array[0] == s; }

constexpr WORD htons(WORD value) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<WORD>((value >> 8) | (value << 8));
    } else {
        return value;
    }
}

// Starts and ends the use of the library. Nothing needs starting here, but the calls are
// counted so a missing WSACleanup shows; WSACleanup without a start fails with
// WSANOTINITIALISED. Versions below 1.1 are refused with WSAVERNOTSUPPORTED.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();

// The last error of a socket call on the calling thread.
int WSAGetLastError();

SOCKET socket(int af, int type, int protocol);

// Four decimal parts from 0 to 255 separated by dots, nothing else; the result is in
// network byte order. INADDR_NONE for any other text, and therefore also for
// "255.255.255.255".
std::uint32_t inet_addr(const char* text);

// Blocks until connected or failed, with the system's own time-out; a close of the socket
// by another thread ends it with SOCKET_ERROR.
int connect(SOCKET s, const sockaddr* name, int nameLength);

// As connect, but given up after `timeoutMs` with SOCKET_ERROR and WSAETIMEDOUT, so a peer
// that never answers cannot hold the caller for the system's own time-out (minutes).
int ConnectWithin(SOCKET s, const sockaddr* name, int nameLength, DWORD timeoutMs);

// Blocks until all bytes are handed to the system: the count sent, or SOCKET_ERROR. A
// connection closed by the peer is an error, never a signal to the process.
int send(SOCKET s, const char* buffer, int length, int flags);

// As send, but given up after `timeoutMs` with SOCKET_ERROR and WSAETIMEDOUT, so a peer that
// stops reading cannot hold the caller; the connection is then of no further use.
int SendWithin(SOCKET s, const char* buffer, int length, DWORD timeoutMs);

// The count received, 0 when the peer closed the connection, or SOCKET_ERROR.
int recv(SOCKET s, char* buffer, int length, int flags);

// Waits until the one socket in readfds is readable (data, end of stream or a failure to
// read): 1 with the socket left in the set, 0 on time-out with the set emptied, or
// SOCKET_ERROR, also when the socket is closed during the wait. A null timeout waits without
// limit. nfds is ignored, writefds and exceptfds must be null.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);

// Ends the socket; a thread waiting on it in select, recv or connect is woken with an error.
int closesocket(SOCKET s);

// Test control: the next `count` WSAStartup calls fail with `error`. Count of started uses
// of the library not yet ended, and of sockets not yet closed.
void FailWsaStartup(int error, int count = 1);
int WsaStartupCount();
int OpenSocketCount();

}  // namespace platform

#pragma pop_macro("htons")
#pragma pop_macro("INADDR_NONE")
#pragma pop_macro("AF_INET")
