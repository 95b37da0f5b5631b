// A bounded first-in first-out queue of LinkMessage records, the one container that carries
// messages between threads. Elements are copied whole on the way in and out. The lock is
// supplied by the owner, who creates it before the queue and deletes it after.
//
// Back-pressure: a producer that must not lose a message asks IsFull, or waits with
// WaitForRoom, before it takes the next message from its source, and holds its source back
// meanwhile (the router link stops reading its socket; the serial link holds back its ACK
// of the frame it cannot hand over, so the terminal repeats it). The consumer's
// GetNextMessage and Clear make room and wake such a producer.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/CriticalSection.h"
#include "platform/Types.h"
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
    // True when an AppendMessage now would find no room. With one producer the answer
    // false stays true until that producer appends.
    bool IsFull() const { return GetMessageCount() >= m_capacity; }
    // Waits at most `milliseconds` for room; true when there is room. Any thread; meant
    // for the one producer.
    bool WaitForRoom(platform::DWORD milliseconds);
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
    // Manual-reset, set while there is room.
    platform::HANDLE m_room;
};
