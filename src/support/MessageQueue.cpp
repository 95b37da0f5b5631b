/*
 * Keeps message copies in a singly linked list of heap nodes; list and count change only under the
 * caller's lock. AppendMessage links at the tail, GetNextMessage takes from the head, and the
 * event m_room is touched after the lock is left. The count decides whether there is room; the
 * event only wakes a waiter to look again.
 */
#include "support/MessageQueue.h"

#include <cstring>

#include "platform/Event.h"
#include "platform/Memory.h"
#include "support/Logger.h"

MessageQueue::MessageQueue(platform::CriticalSection* lock, std::int32_t capacity)
    : m_capacity(capacity), m_lock(lock), m_room(platform::CreateEventA(true, capacity > 0, nullptr)) {}

MessageQueue::~MessageQueue() {
    Clear();
    if (m_room != nullptr) platform::CloseHandle(m_room);
}

// The result of the wait is ignored: a time-out and a wake-up both end in a fresh look at the
// count.
bool MessageQueue::WaitForRoom(platform::DWORD milliseconds) {
    if (!IsFull()) return true;
    if (m_room == nullptr) return false;
    platform::WaitForSingleObject(m_room, milliseconds);
    return !IsFull();
}

bool MessageQueue::AppendMessage(const LinkMessage& element) {
    m_lock->Enter();
    if (m_count.load(std::memory_order_relaxed) >= m_capacity) {
        m_lock->Leave();
        Trace(1, "MessageQueue::AppendMessage() Queue full. AppendMessage failed");
        return false;
    }
    // The zeroed block leaves next null, which is what ends the walk to the tail below.
    auto* node = static_cast<Node*>(platform::AllocateZeroed(sizeof(Node)));
    if (node == nullptr) {
        m_lock->Leave();
        Trace(1, "MessageQueue::AppendMessage() ERROR calloc failed.");
        return false;
    }
    std::memcpy(&node->element, &element, sizeof(LinkMessage));
    if (m_head == nullptr) {
        m_head = node;
    } else {
        Node* last = m_head;
        while (last->next != nullptr) last = last->next;
        last->next = node;
    }
    // fetch_add gives the old count: at capacity 3 the third append gets 2, and 2 + 1 makes it
    // full.
    const bool nowFull = m_count.fetch_add(1, std::memory_order_relaxed) + 1 >= m_capacity;
    m_lock->Leave();
    // Outside the lock, which nests no other: a take in between leaves room, which
    // WaitForRoom sees in the count before it looks at the event.
    if (nowFull && m_room != nullptr) platform::ResetEvent(m_room);
    return true;
}

bool MessageQueue::GetNextMessage(LinkMessage& element) {
    m_lock->Enter();
    Node* head = m_head;
    if (head == nullptr) {
        m_lock->Leave();
        Trace(3,
              "MessageQueue::GetNextMessage() Error Queue empty (This is not an error when the close method has been "
              "called)");
        return false;
    }
    std::memcpy(&element, &head->element, sizeof(LinkMessage));
    m_head = head->next;
    m_count.fetch_sub(1, std::memory_order_relaxed);
    m_lock->Leave();
    if (m_room != nullptr) platform::SetEvent(m_room);
    // Already unlinked under the lock, so no other thread can reach the node through the list.
    platform::FreeBlock(head);
    return true;
}

void MessageQueue::Clear() {
    m_lock->Enter();
    while (m_head != nullptr) {
        Node* node = m_head;
        m_head = node->next;
        platform::FreeBlock(node);
        m_count.fetch_sub(1, std::memory_order_relaxed);
    }
    m_lock->Leave();
    // At capacity 0 even an empty queue has no room, so the event stays unset.
    if (m_room != nullptr && m_capacity > 0) platform::SetEvent(m_room);
}
