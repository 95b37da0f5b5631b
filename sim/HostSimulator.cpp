/*
 * Serves scripted replies from one poll loop. Bytes read from the client gather in m_input, are
 * cut into requests by their length prefix, recorded, and handed to Answer, which acts on the mode
 * in force at that moment. A mode change travels the other way: SetMode stores it under the mutex
 * with a new generation number and wakes the loop, which adjusts its sockets and then reports that
 * generation as applied.
 */
#include "sim/HostSimulator.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "sim/FdIo.h"
#include "sim/TcpListener.h"

namespace sim {

HostSimulator::HostSimulator(int port) : m_port(port) {}

HostSimulator::~HostSimulator() { Stop(); }

// An unknown name returns false and leaves mode as it was.
bool HostSimulator::ParseMode(const std::string& name, HostMode& mode) {
    if (name == "reply") mode = HostMode::Reply;
    else if (name == "refuse") mode = HostMode::Refuse;
    else if (name == "close") mode = HostMode::Close;
    else if (name == "stall") mode = HostMode::Stall;
    else if (name == "oversize") mode = HostMode::Oversize;
    else return false;
    return true;
}

bool HostSimulator::Start() {
    if (m_started || !m_wake.Valid()) return false;
    int port = m_port;
    const int fd = TcpListener::Listen(port);
    if (fd < 0) return false;
    m_port = port;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // In Refuse mode the port is still bound once, so that Port() has its number, and then
        // closed again before the thread starts.
        if (m_mode == HostMode::Refuse) {
            close(fd);
        } else {
            m_listen = fd;
        }
    }
    m_stop = false;
    m_started = true;
    m_thread = std::thread(&HostSimulator::IoThread, this);
    return true;
}

void HostSimulator::Stop() {
    if (!m_started) return;
    m_stop = true;
    m_wake.Wake();
    // The thread uses m_client and m_listen without a lock, so it must have ended before they are
    // closed. m_stop is set before the wake-up, so the loop sees it as soon as poll returns.
    if (m_thread.joinable()) m_thread.join();
    FdIo::CloseFd(m_client);
    int fd = m_listen.exchange(-1);
    FdIo::CloseFd(fd);
    m_started = false;
}

void HostSimulator::SetReplies(std::vector<std::string> replies) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies = std::move(replies);
    m_nextReply = 0;
}

void HostSimulator::SetMode(HostMode mode) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_mode = mode;
    const unsigned generation = ++m_modeGeneration;
    if (!m_started) {
        // With no thread running there is nothing to wait for; Start and the first pass of the
        // loop pick up the stored mode.
        m_appliedGeneration = generation;
        return;
    }
    // The I/O thread owns the sockets; it applies the change when woken. A caller that went
    // on before would let a connection accepted meanwhile be served in the old mode.
    m_wake.Wake();
    // The lock is held from the increment until the wait releases it, so the notification cannot
    // slip by in between. The comparison is >= because a later call may already have moved the
    // applied number past this one. After five seconds the wait ends even if the mode was not
    // applied.
    m_modeApplied.wait_for(lock, std::chrono::seconds(5), [&] { return m_appliedGeneration >= generation; });
}

void HostSimulator::CloseClient(const char* why) {
    FdIo::CloseFd(m_client);
    m_input.clear();
    m_record.Add(SimEntry::Kind::Link, why);
}

void HostSimulator::Answer(int fd) {
    HostMode mode;
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        mode = m_mode;
        // Failures do not use up replies, so a script stays in step after one.
        if (mode == HostMode::Reply && !m_replies.empty()) {
            reply = m_replies[m_nextReply];
            // The index stops at the last entry: replies A, B answer three requests with A, B, B.
            // An empty list leaves reply empty, which goes out as length 0.
            if (m_nextReply + 1 < m_replies.size()) ++m_nextReply;
        }
    }
    switch (mode) {
    case HostMode::Refuse:
        // A host that refuses connections answers nothing: an empty reply would pass for
        // an approval.
        CloseClient("request dropped, connection closed (refuse)");
        break;
    case HostMode::Reply: {
        std::string wire;
        // High byte first: the 12 bytes of "0210APPROVED" go out behind 00 0C, a 300-byte reply
        // behind 01 2C.
        wire += static_cast<char>((reply.size() >> 8) & 0xFF);
        wire += static_cast<char>(reply.size() & 0xFF);
        wire += reply;
        if (FdIo::WriteAll(fd, wire)) m_record.Add(SimEntry::Kind::Sent, reply);
        break;
    }
    case HostMode::Close:
        CloseClient("closed without a reply (close)");
        break;
    case HostMode::Stall:
        m_record.Add(SimEntry::Kind::Link, "request left unanswered (stall)");
        break;
    case HostMode::Oversize:
        // 0x1001 announces 4097 bytes, one more than a reply may hold.
        FdIo::WriteAll(fd, std::string("\x10\x01OVERSIZE", 10));
        m_record.Add(SimEntry::Kind::Link, "reply with length field 4097 (oversize)");
        break;
    }
}

void HostSimulator::IoThread() {
    while (!m_stop) {
        bool refuse;
        unsigned generation;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            refuse = m_mode == HostMode::Refuse;
            // Mode and generation are copied together, so the number reported below belongs to the
            // mode acted on here.
            generation = m_modeGeneration;
        }
        if (refuse && m_listen >= 0) {
            int fd = m_listen.exchange(-1);
            FdIo::CloseFd(fd);
            m_record.Add(SimEntry::Kind::Link, "listening stopped (refuse)");
        } else if (!refuse && m_listen < 0) {
            // A failed listen leaves m_listen at -1, so the next pass of the loop tries again.
            int port = m_port;
            m_listen = TcpListener::Listen(port);
            if (m_listen < 0) m_record.Add(SimEntry::Kind::Failure, "cannot listen again on the port");
        }
        if (refuse && m_client >= 0) CloseClient("connection closed (refuse)");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Reported only after the sockets match the mode, since SetMode returns on it. If
            // SetMode ran again after the copy, that newer generation is not claimed here; its
            // wake-up brings another pass.
            if (m_appliedGeneration != generation) {
                m_appliedGeneration = generation;
                m_modeApplied.notify_all();
            }
        }
        const int listenFd = m_listen;
        // poll skips entries with a negative descriptor, so a missing listener or client needs no
        // special case.
        pollfd p[3] = {{m_wake.ReadFd(), POLLIN, 0}, {listenFd, POLLIN, 0}, {m_client, POLLIN, 0}};
        const int r = poll(p, 3, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || m_stop) break;
        if (p[0].revents) m_wake.Drain();
        if (listenFd >= 0 && (p[1].revents & POLLIN)) {
            const int fd = TcpListener::Accept(listenFd);
            if (fd < 0 && errno != EAGAIN && errno != ECONNABORTED) {
                // A listener that keeps failing would wake this loop for ever.
                m_record.Add(SimEntry::Kind::Failure, "accept failed, refusing until the mode is set again");
                std::lock_guard<std::mutex> lock(m_mutex);
                m_mode = HostMode::Refuse;
                // Back at the top, the loop finds Refuse and closes the listener along with any
                // open connection.
                continue;
            }
            if (fd >= 0) {
                if (m_client >= 0) CloseClient("previous connection replaced");
                m_client = fd;
                m_record.Add(SimEntry::Kind::Link, "connected");
                // p[2] was polled for the earlier descriptor, so its result must not be used on
                // the new client; poll again first.
                continue;
            }
        }
        if (m_client >= 0 && p[2].revents) {
            char buf[512];
            const ssize_t n = read(m_client, buf, sizeof buf);
            if (n <= 0) {
                CloseClient("disconnected");
                continue;
            }
            m_input.append(buf, static_cast<std::size_t>(n));
            // One read may hold several requests or part of one. m_client is tested on each turn
            // because Answer may have closed the connection and cleared m_input.
            while (m_client >= 0 && m_input.size() >= 2) {
                const std::size_t length = (static_cast<unsigned char>(m_input[0]) << 8) |
                                           static_cast<unsigned char>(m_input[1]);
                if (length > kMaxRequest) {
                    CloseClient("request length above 4096, connection dropped");
                    break;
                }
                // An incomplete request stays in m_input for the next read: prefix 00 05 needs 7
                // bytes in all.
                if (m_input.size() < 2 + length) break;
                const std::string request = m_input.substr(2, length);
                m_input.erase(0, 2 + length);
                m_record.Add(SimEntry::Kind::Received, request);
                Answer(m_client);
            }
        }
    }
}

}  // namespace sim
