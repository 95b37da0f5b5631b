/*
 * Gathers trace text through a static sink that gets this object back from its context pointer,
 * with m_lock guarding the list against the tracing threads.
 */
#include "common/SerialTraceCapture.h"

#include "platform/DebugOutput.h"
#include "support/Logger.h"

SerialTraceCapture::SerialTraceCapture(const std::string& folder) {
    platform::SetDebugOutputSink(&SerialTraceCapture::Sink, this);
    Logger::Instance().Init(folder.c_str(), "serial", 4);
}

SerialTraceCapture::~SerialTraceCapture() {
    Logger::Instance().Shutdown();
    Logger::Instance().Init("", "", 0);
    // The sink was given a bare pointer to this object, so it has to be taken off before the
    // members are destroyed.
    platform::SetDebugOutputSink(nullptr, nullptr);
}

void SerialTraceCapture::Sink(const char* text, void* context) {
    auto* self = static_cast<SerialTraceCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_lock);
    self->m_lines.emplace_back(text);
}

int SerialTraceCapture::Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_lock);
    int count = 0;
    // Counts lines, not matches: a line that holds the text twice adds one.
    for (const std::string& line : m_lines) {
        if (line.find(text) != std::string::npos) ++count;
    }
    return count;
}

std::vector<std::string> SerialTraceCapture::Lines() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}
