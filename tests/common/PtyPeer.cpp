/*
 * Plays one end of a serial line on the master of a raw pseudo-terminal pair. The master is
 * non-blocking, so Send and Read try the call first and poll when nothing moved. Read is the one
 * place that takes bytes in: ReadByte, ReadFrame and Quiet build on it, and a byte they take is
 * gone for later calls. ReadFrame passes the time left of a single deadline to each ReadByte.
 */
#include "common/PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative time as a wait without end.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Bytes HexBytes(const std::string& hex) {
    Bytes bytes;
    std::size_t i = 0;
    while (i < hex.size()) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        // A lone digit takes the space after it along, so "5 41" gives 05 41.
        bytes.push_back(static_cast<std::uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

std::string BytesHex(const Bytes& bytes) {
    std::string text;
    char item[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(item, sizeof item, text.empty() ? "%02x" : " %02x", byte);
        text += item;
    }
    return text;
}

PtyPeer::PtyPeer() {
    char name[256];
    int master = -1;
    int slave = -1;
    // On failure both members keep their -1, which is what makes Ok false.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    struct termios raw;
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);
    // The slave starts raw too, so no byte is echoed or changed before the port is set up.
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_slave = slave;
    m_slavePath = name;
}

PtyPeer::~PtyPeer() { HangUp(); }

void PtyPeer::HangUp() {
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
    m_master = -1;
    m_slave = -1;
}

void PtyPeer::Send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else {
            struct pollfd out = {m_master, POLLOUT, 0};
            ::poll(&out, 1, 100);
        }
    }
}

Bytes PtyPeer::Read(std::size_t count, int timeoutMs) {
    Bytes bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count) {
        std::uint8_t buffer[4096];
        const std::size_t want = std::min(sizeof buffer, count - bytes.size());
        // Reading before looking at the clock means that a time-out of 0 still collects the bytes
        // already waiting.
        const ssize_t got = ::read(m_master, buffer, want);
        if (got > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
            continue;
        }
        const int left = RemainingMs(deadline);
        if (left == 0) break;
        struct pollfd in = {m_master, POLLIN, 0};
        ::poll(&in, 1, left);
    }
    return bytes;
}

int PtyPeer::ReadByte(int timeoutMs) {
    const Bytes byte = Read(1, timeoutMs);
    return byte.empty() ? -1 : byte[0];
}

bool PtyPeer::ReadFrame(Bytes& frame, int timeoutMs) {
    frame.clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool dlePending = false;
    for (;;) {
        const int byte = ReadByte(RemainingMs(deadline));
        if (byte < 0) return false;
        frame.push_back(static_cast<std::uint8_t>(byte));
        if (frame.size() == 1 && byte != 0x10) return false;
        if (frame.size() == 2 && byte != 0x02) return false;
        if (frame.size() <= 2) continue;
        // The byte after a DLE is judged on its own: ETX ends the frame, while anything else, a
        // second DLE included, clears the flag and counts as content. In 10 02 41 10 10 03 10 03
        // the first 03 follows a completed DLE pair and is content; the second one ends the frame.
        if (dlePending) {
            dlePending = false;
            if (byte == 0x03) {
                // The LRC is taken as it comes, even when it equals 0x10 or 0x03, and is stored
                // without being checked.
                const int lrc = ReadByte(RemainingMs(deadline));
                if (lrc < 0) return false;
                frame.push_back(static_cast<std::uint8_t>(lrc));
                return true;
            }
        } else if (byte == 0x10) {
            dlePending = true;
        }
    }
}

bool PtyPeer::Quiet(int periodMs) { return Read(1, periodMs).empty(); }
