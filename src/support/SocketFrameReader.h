// Reading the frames that the router link and the host back end both receive: a two-byte
// big-endian length, then that many bytes. Each read takes whatever has arrived, never a byte
// past the frame, after a bounded wait for the next byte. Called on the reading thread of
// either (the router link's receive thread, the host back end's worker); each caller turns
// the outcomes into its own codes and traces.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Socket.h"
#include "support/LinkMessage.h"

enum class SocketByteResult { Ok, Timeout, Failed };

// A wait of `milliseconds` (above 0) as select takes it.
platform::timeval SocketWait(int milliseconds);

// Where a frame is read from, looked at afresh before every read: another thread may close
// the socket (and clear its flag) while a read waits, which ends the wait with a failure.
struct SocketFrameSource {
    const std::atomic<platform::SOCKET>* socket;
    // Failures are traced while this holds; nullptr: always.
    const std::atomic<bool>* traceFailures = nullptr;
};

// How long each byte of a frame may take.
struct SocketFrameWaits {
    int firstByteMs;  // the first length byte; 0 or less: without limit
    int byteMs;       // every later byte; 0 or less: without limit
    // A tick of platform::GetTickCount64 after which no byte is awaited any more, whatever
    // the waits above allow; 0: none.
    std::uint64_t deadline = 0;
};

// Waits until at least one byte can be read, then takes those that have arrived, at most
// `wanted` (above 0), into `bytes` and their count into `got`: the wait and its outcomes are
// ReadSocketByte's.
SocketByteResult ReadSocketBytes(const SocketFrameSource& source, int timeoutMs, std::uint64_t deadline,
                                 unsigned char* bytes, int wanted, int& got);

// One byte: waits until it can be read, at most `timeoutMs` (0 or less: without limit) and
// never past `deadline` (0: none). A failed wait, a closed connection and a receive error
// are all Failed.
SocketByteResult ReadSocketByte(const SocketFrameSource& source, int timeoutMs, std::uint64_t deadline,
                                unsigned char& byte);

struct SocketLengthResult {
    SocketByteResult result;
    int failedByte;  // 0 or 1: which length byte did not come; -1 when both came
    int length;      // the length field, when both came
};

SocketLengthResult ReadFrameLength(const SocketFrameSource& source, const SocketFrameWaits& waits);

// Reads `expected` bytes (at most LINK_MESSAGE_DATA_SIZE, checked by the caller) into
// `message`, whose length counts the bytes read so far, also when a byte does not come.
SocketByteResult ReadFrameBody(const SocketFrameSource& source, const SocketFrameWaits& waits, int expected,
                               LinkMessage& message);
