// A bounded first-in first-out queue of LinkMessage records, the one container that carries
// messages between threads. Elements are copied whole on the way in and out. The lock is
// supplied by the owner, who creates it before the queue and deletes it after.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/CriticalSection.h"
#include "support/LinkMessage.h"

class MessageQueue {
public:
    MessageQueue(platform::CriticalSection* lock, std::int32_t capacity);
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // False when the queue is full or memory is exhausted; the element is then not queued.
    bool AppendMessage(const LinkMessage& element);
    // False when the queue is empty; the output is then untouched.
    bool GetNextMessage(LinkMessage& element);
    // Read without the lock: a decision on it may be stale at once.
    std::int32_t GetMessageCount() const { return m_count.load(std::memory_order_relaxed); }
    void Clear();

private:
    struct Node {
        LinkMessage element;
        Node* next;
    };

    const std::int32_t m_capacity;
    std::atomic<std::int32_t> m_count{0};
    Node* m_head = nullptr;
    platform::CriticalSection* m_lock;
};
