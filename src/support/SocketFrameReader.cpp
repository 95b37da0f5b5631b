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
    return platform::timeval{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
}

SocketByteResult ReadSocketByte(const SocketFrameSource& source, int timeoutMs, std::uint64_t deadline,
                                unsigned char& byte) {
    const SOCKET s = source.socket->load();
    const int handle = static_cast<int>(s);
    int waitMs = timeoutMs > 0 ? timeoutMs : 0;
    if (deadline != 0) {
        const std::uint64_t now = GetTickCount64();
        if (now >= deadline) {
            if (Tracing(source)) Trace(1, "Socket timeout sock=%d wsagetlasterror=%d\n", handle, 0);
            return SocketByteResult::Timeout;
        }
        const std::uint64_t left = deadline - now;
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
    char received = 0;
    if (recv(s, &received, 1, 0) != 1) {
        if (Tracing(source)) Trace(1, "read on Socket failed sock=%d wsagetlasterror=%d", handle, WSAGetLastError());
        return SocketByteResult::Failed;
    }
    byte = static_cast<unsigned char>(received);
    return SocketByteResult::Ok;
}

SocketLengthResult ReadFrameLength(const SocketFrameSource& source, const SocketFrameWaits& waits) {
    unsigned char high = 0;
    SocketByteResult result = ReadSocketByte(source, waits.firstByteMs, waits.deadline, high);
    if (result != SocketByteResult::Ok) return {result, 0, 0};
    unsigned char low = 0;
    result = ReadSocketByte(source, waits.byteMs, waits.deadline, low);
    if (result != SocketByteResult::Ok) return {result, 1, 0};
    return {SocketByteResult::Ok, -1, high * 256 + low};
}

SocketByteResult ReadFrameBody(const SocketFrameSource& source, const SocketFrameWaits& waits, int expected,
                               LinkMessage& message) {
    message.length = 0;
    while (message.length < expected && message.length < LINK_MESSAGE_DATA_SIZE) {
        unsigned char byte = 0;
        const SocketByteResult result = ReadSocketByte(source, waits.byteMs, waits.deadline, byte);
        if (result != SocketByteResult::Ok) return result;
        message.data[message.length++] = byte;
    }
    return SocketByteResult::Ok;
}
