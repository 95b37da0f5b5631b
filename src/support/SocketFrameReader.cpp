/*
 * Takes length-prefixed frames off a socket with bounded waits. ReadFrameLength gets the two
 * length bytes and ReadFrameBody then fills the message; both go through ReadSocketBytes, which
 * waits in select and then calls recv once. The caller runs them in that order. The wait per read
 * starts anew each time, while the deadline is one fixed tick that bounds the frame as a whole.
 */
#include "support/SocketFrameReader.h"

#include "platform/Clock.h"
#include "support/Logger.h"

using namespace platform;

namespace {

bool Tracing(const SocketFrameSource& source) {
    return source.traceFailures == nullptr || source.traceFailures->load();
}

}  // namespace

platform::timeval SocketWait(int milliseconds) {
    // 1500 ms becomes 1 s and 500000 microseconds: the remainder goes into the second field, which
    // stays below a million.
    return platform::timeval{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
}

SocketByteResult ReadSocketBytes(const SocketFrameSource& source, int timeoutMs, std::uint64_t deadline,
                                 unsigned char* bytes, int wanted, int& got) {
    got = 0;
    // Loaded once, so the wait and the recv work on the same socket even if the atomic changes
    // meanwhile.
    const SOCKET s = source.socket->load();
    const int handle = static_cast<int>(s);
    int waitMs = timeoutMs > 0 ? timeoutMs : 0;
    if (deadline != 0) {
        const std::uint64_t now = GetTickCount64();
        // A deadline already reached must end here: a remainder of 0 would leave waitMs at 0,
        // which the select below takes as no limit.
        if (now >= deadline) {
            if (Tracing(source)) Trace(1, "Socket timeout sock=%d wsagetlasterror=%d\n", handle, 0);
            return SocketByteResult::Timeout;
        }
        const std::uint64_t left = deadline - now;
        // The shorter wait wins: with timeoutMs 5000 and 1200 ms left it becomes 1200, and with no
        // timeout the deadline alone counts.
        if (waitMs == 0 || left < static_cast<std::uint64_t>(waitMs)) waitMs = static_cast<int>(left);
    }
    platform::fd_set readable;
    FdZero(&readable);
    FdSet(s, &readable);
    const platform::timeval wait = SocketWait(waitMs);
    const int ready = select(0, &readable, nullptr, nullptr, waitMs > 0 ? &wait : nullptr);
    if (ready == SOCKET_ERROR) {
        if (Tracing(source)) Trace(1, "Socket error sock=%d wsagetlasterror=%d\n", handle, WSAGetLastError());
        return SocketByteResult::Failed;
    }
    if (ready == 0) {
        if (Tracing(source)) Trace(1, "Socket timeout sock=%d wsagetlasterror=%d\n", handle, WSAGetLastError());
        return SocketByteResult::Timeout;
    }
    if (!FdIsSet(s, &readable)) {
        Trace(1, "FD_ISSET Socket failed sock=%d wsagetlasterror=%d", handle, WSAGetLastError());
        return SocketByteResult::Failed;
    }
    // The socket is readable, so this takes what has arrived, up to `wanted`, without waiting.
    const int received = recv(s, reinterpret_cast<char*>(bytes), wanted, 0);
    if (received < 1 || received > wanted) {
        if (Tracing(source)) Trace(1, "read on Socket failed sock=%d wsagetlasterror=%d", handle, WSAGetLastError());
        return SocketByteResult::Failed;
    }
    got = received;
    return SocketByteResult::Ok;
}

SocketByteResult ReadSocketByte(const SocketFrameSource& source, int timeoutMs, std::uint64_t deadline,
                                unsigned char& byte) {
    int got = 0;
    return ReadSocketBytes(source, timeoutMs, deadline, &byte, 1, got);
}

SocketLengthResult ReadFrameLength(const SocketFrameSource& source, const SocketFrameWaits& waits) {
    unsigned char field[2] = {};
    int got = 0;
    SocketByteResult result = ReadSocketBytes(source, waits.firstByteMs, waits.deadline, field, 2, got);
    if (result != SocketByteResult::Ok) return {result, 0, 0};
    // The first byte may come alone, and then the second gets its own wait of byteMs.
    if (got == 1) {
        result = ReadSocketBytes(source, waits.byteMs, waits.deadline, field + 1, 1, got);
        if (result != SocketByteResult::Ok) return {result, 1, 0};
    }
    // High byte first: 0x01 0x2C gives 1 * 256 + 44 = 300. The field can hold up to 65535, and
    // nothing here compares it with LINK_MESSAGE_DATA_SIZE.
    return {SocketByteResult::Ok, -1, field[0] * 256 + field[1]};
}

SocketByteResult ReadFrameBody(const SocketFrameSource& source, const SocketFrameWaits& waits, int expected,
                               LinkMessage& message) {
    message.length = 0;
    const int wanted = expected < LINK_MESSAGE_DATA_SIZE ? expected : LINK_MESSAGE_DATA_SIZE;
    // Asking for just the bytes still lacking keeps the start of the next frame in the socket.
    // With 0 expected nothing is read and the result is Ok.
    while (message.length < wanted) {
        int got = 0;
        const SocketByteResult result = ReadSocketBytes(source, waits.byteMs, waits.deadline,
                                                        message.data + message.length, wanted - message.length, got);
        if (result != SocketByteResult::Ok) return result;
        message.length += got;
    }
    return SocketByteResult::Ok;
}
