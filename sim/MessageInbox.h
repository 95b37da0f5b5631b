// Queue feeding the terminal simulator's script thread: messages received from the
// cash register (pushed by a channel's I/O thread) and script lines injected by the
// test or program (pushed by any thread). One mutex guards it; Wait blocks on a
// condition variable, never on a timer loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace sim {

struct InboxItem {
    bool injected = false;  // true: script lines to run; false: a received message
    std::string data;
};

class MessageInbox {
public:
    void Push(const std::string& data, bool injected = false);
    // Takes the oldest item. False when timeoutMs passed (negative: no limit) or
    // Shutdown() was called.
    bool Wait(InboxItem& item, int timeoutMs);
    void Shutdown();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<InboxItem> m_queue;
    bool m_shutdown = false;
};

}  // namespace sim
