// The host worker's command queue: a bounded queue of ten HostCommand records with a lock
// of its own. The controller thread appends (and the worker, for a disconnect after a
// failed send); the worker takes commands in order.
#pragma once

#include "host/HostCommand.h"
#include "platform/CriticalSection.h"
#include "support/MessageQueue.h"

constexpr int HOST_COMMAND_QUEUE_CAPACITY = 10;

class HostCommandQueue {
public:
    HostCommandQueue();
    HostCommandQueue(const HostCommandQueue&) = delete;
    HostCommandQueue& operator=(const HostCommandQueue&) = delete;

    // False when the queue is full; the command is then dropped with the queue's trace.
    bool AppendCommandToQueue(const HostCommand& command);
    // False when the queue is empty.
    bool GetNextCommandFromQueue(HostCommand& command);
    void Clear();

private:
    platform::CriticalSection m_lock;
    MessageQueue m_queue;
};
