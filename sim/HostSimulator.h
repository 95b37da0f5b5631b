// Plays the acquirer host: a TCP server on 127.0.0.1 that reads requests behind a
// two-byte big-endian length and answers each with the next scripted reply, or fails
// on demand. One I/O thread serves one connection at a time (a new one replaces the
// old); the controlling thread sets replies and modes, which the I/O thread reads
// under a mutex. Stop joins the thread and closes every descriptor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimRecord.h"
#include "sim/WakePipe.h"

namespace sim {

enum class HostMode {
    Reply,     // answer every request with the next reply
    Refuse,    // nothing listens on the port: connects are refused
    Close,     // read the request, then close the connection without a reply
    Stall,     // read the request and never answer
    Oversize   // answer with a length field above 4096
};

class HostSimulator {
public:
    static constexpr std::size_t kMaxRequest = 4096;

    explicit HostSimulator(int port = 0);
    ~HostSimulator();
    HostSimulator(const HostSimulator&) = delete;
    HostSimulator& operator=(const HostSimulator&) = delete;

    bool Start();
    void Stop();
    int Port() const { return m_port; }

    // Replies are used in turn; the last one repeats. Default: one reply "0210APPROVED".
    void SetReplies(std::vector<std::string> replies);
    // Returns once the I/O thread has applied the mode, so the next connection sees it.
    // Refuse closes the listening socket (the port is kept in Port()) and any connection
    // still open, and a request that slipped in before is dropped without a reply;
    // switching back from Refuse listens again on the same port.
    void SetMode(HostMode mode);
    static bool ParseMode(const std::string& name, HostMode& mode);

    SimRecord& Record() { return m_record; }
    std::vector<std::string> Requests() const { return m_record.Of(SimEntry::Kind::Received); }

private:
    void IoThread();
    void Answer(int fd);
    void CloseClient(const char* why);

    int m_port;
    std::atomic<int> m_listen{-1};  // written by Start, Stop and the I/O thread, never at once
    WakePipe m_wake;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    SimRecord m_record;

    std::mutex m_mutex;  // guards the replies, the mode and its generations
    std::condition_variable m_modeApplied;
    std::vector<std::string> m_replies{"0210APPROVED"};
    std::size_t m_nextReply = 0;
    HostMode m_mode = HostMode::Reply;
    unsigned m_modeGeneration = 0;         // counts SetMode calls
    unsigned m_appliedGeneration = 0;      // the last one the I/O thread has applied
    bool m_started = false;

    int m_client = -1;     // I/O thread only
    std::string m_input;   // I/O thread only
};

}  // namespace sim
