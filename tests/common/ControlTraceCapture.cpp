/*
 * Installs itself as the process's debug output sink and appends what arrives to one string.
 * Searches run on a copy, so writers wait only while it is made.
 */
#include "common/ControlTraceCapture.h"

#include "platform/DebugOutput.h"

ControlTraceCapture::ControlTraceCapture() { platform::SetDebugOutputSink(&ControlTraceCapture::Sink, this); }

ControlTraceCapture::~ControlTraceCapture() { platform::SetDebugOutputSink(nullptr, nullptr); }

void ControlTraceCapture::Sink(const char* text, void* context) {
    auto* capture = static_cast<ControlTraceCapture*>(context);
    std::lock_guard<std::mutex> lock(capture->m_lock);
    capture->m_text += text;
}

std::string ControlTraceCapture::Text() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_text;
}

int ControlTraceCapture::Count(const std::string& text) {
    const std::string all = Text();
    int count = 0;
    // Continues behind each match, so "aa" counts once in "aaa"; the text must not be empty.
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
    return count;
}
