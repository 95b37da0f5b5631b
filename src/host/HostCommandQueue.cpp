/*
 * Carries each HostCommand as the raw bytes of one queue element, so that a command is appended
 * and taken whole under the queue's own lock.
 */
#include "host/HostCommandQueue.h"

#include <cstring>

static_assert(sizeof(HostCommand) <= LINK_MESSAGE_DATA_SIZE, "a command travels as one queue element");

HostCommandQueue::HostCommandQueue() : m_queue(&m_lock, HOST_COMMAND_QUEUE_CAPACITY) {}

bool HostCommandQueue::AppendCommandToQueue(const HostCommand& command) {
    LinkMessage element;
    element.length = static_cast<std::int32_t>(sizeof command);
    std::memcpy(element.data, &command, sizeof command);
    return m_queue.AppendMessage(element);
}

bool HostCommandQueue::GetNextCommandFromQueue(HostCommand& command) {
    LinkMessage element;
    if (!m_queue.GetNextMessage(element)) return false;
    // The length must be exactly that of a HostCommand, as the copy below reads that many bytes.
    if (element.length != static_cast<std::int32_t>(sizeof command)) return false;
    std::memcpy(&command, element.data, sizeof command);
    return true;
}

void HostCommandQueue::Clear() { m_queue.Clear(); }
