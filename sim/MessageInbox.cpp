/*
 * Hands items to the waiting thread in arrival order: Push queues under the mutex and notifies,
 * and Wait sleeps until an item or the shutdown flag shows up, or the time-out passes.
 */
#include "sim/MessageInbox.h"

#include <chrono>

namespace sim {

void MessageInbox::Push(const std::string& data, bool injected) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(InboxItem{injected, data});
    }
    m_cv.notify_all();
}

bool MessageInbox::Wait(InboxItem& item, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return m_shutdown || !m_queue.empty(); };
    if (timeoutMs < 0) {
        m_cv.wait(lock, ready);
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    // Shutdown wins over queued items: whatever is still in the queue stays undelivered.
    if (m_shutdown) return false;
    item = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

void MessageInbox::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shutdown = true;
    }
    m_cv.notify_all();
}

}  // namespace sim
