// The queue of GUI commands from the control to the controller: at most ten GuiCommand
// records, each copied whole into a queue element. The control's thread appends (through
// PerformCTRLCommand); the controller thread takes, counts and clears. The queue's own
// lock makes each operation whole.
#pragma once

#include <cstdint>

#include "messages/GuiCommand.h"
#include "platform/CriticalSection.h"
#include "support/MessageQueue.h"

class GuiCommandQueue {
public:
    static constexpr std::int32_t CAPACITY = 10;

    GuiCommandQueue();
    ~GuiCommandQueue();
    GuiCommandQueue(const GuiCommandQueue&) = delete;
    GuiCommandQueue& operator=(const GuiCommandQueue&) = delete;

    // False when ten commands are queued already.
    bool AppendCommandToQueue(const GuiCommand& command);
    // False when the queue is empty; the output is then untouched.
    bool GetNextCommandFromQueue(GuiCommand& command);
    std::int32_t GetNumberOfMessagesInQueue() const;
    void ClearQueue();

private:
    // Created before the queue and deleted after it, since the queue uses it to the end.
    platform::CriticalSection* m_lock;
    MessageQueue* m_queue;
};
