/*
 * Carries GuiCommand records through a MessageQueue by copying their bytes into a LinkMessage on
 * append and out again on taking.
 */
#include "controller/GuiCommandQueue.h"

#include <cstring>

GuiCommandQueue::GuiCommandQueue()
    : m_lock(new platform::CriticalSection()), m_queue(new MessageQueue(m_lock, CAPACITY)) {}

GuiCommandQueue::~GuiCommandQueue() {
    delete m_queue;
    delete m_lock;
}

bool GuiCommandQueue::AppendCommandToQueue(const GuiCommand& command) {
    LinkMessage element{};
    element.length = static_cast<std::int32_t>(sizeof(GuiCommand));
    // A bytewise copy: GuiCommand must stay trivially copyable and fit the element's data array.
    std::memcpy(element.data, &command, sizeof(GuiCommand));
    return m_queue->AppendMessage(element);
}

bool GuiCommandQueue::GetNextCommandFromQueue(GuiCommand& command) {
    LinkMessage element;
    if (!m_queue->GetNextMessage(element)) return false;
    std::memcpy(&command, element.data, sizeof(GuiCommand));
    return true;
}

std::int32_t GuiCommandQueue::GetNumberOfMessagesInQueue() const { return m_queue->GetMessageCount(); }

void GuiCommandQueue::ClearQueue() { m_queue->Clear(); }
