/*
 * Keeps the latest debugger-output line that contains the port failure mark: the writing thread
 * does the filtering, and only the stored copy is shared, under the lock.
 */
#include "DebugOutputCapture.h"

#include <cstring>

#include "platform/DebugOutput.h"

DebugOutputCapture::DebugOutputCapture() { platform::SetDebugOutputSink(&DebugOutputCapture::Sink, this); }

DebugOutputCapture::~DebugOutputCapture() { platform::SetDebugOutputSink(nullptr, nullptr); }

void DebugOutputCapture::Sink(const char* text, void* context) {
    const char* mark = std::strstr(text, PORT_FAILURE_MARK);
    if (mark == nullptr) return;
    // Copying starts at the mark, so whatever precedes it in the text is dropped.
    std::string line(mark);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto* self = static_cast<DebugOutputCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_lock);
    self->m_portFailure = line;
}

std::string DebugOutputCapture::PortFailure() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_portFailure;
}
