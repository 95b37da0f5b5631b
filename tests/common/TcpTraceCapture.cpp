/*
 * Appends each trace text to one string under m_mutex; Contains, WaitFor and Count search a copy
 * taken by Text, so tracing threads are not held up during a search.
 */
#include "common/TcpTraceCapture.h"

#include <chrono>
#include <thread>

#include "platform/DebugOutput.h"
#include "support/Logger.h"

TcpTraceCapture::TcpTraceCapture() {
    platform::SetDebugOutputSink(&TcpTraceCapture::Sink, this);
    Logger::Instance().Init(m_dir.Path().c_str(), "koru_", 3);
}

TcpTraceCapture::~TcpTraceCapture() {
    Logger::Instance().Shutdown();
    Logger::Instance().Init("", "", 0);
    // The sink's context is this object, so it must be off before m_text and m_mutex are
    // destroyed.
    platform::SetDebugOutputSink(nullptr, nullptr);
}

void TcpTraceCapture::Sink(const char* text, void* context) {
    auto* self = static_cast<TcpTraceCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_text += text;
}

std::string TcpTraceCapture::Text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

bool TcpTraceCapture::WaitFor(const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Looks before checking the clock, so a text that is already there is found even with a time
    // of 0.
    while (!Contains(text)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::size_t TcpTraceCapture::Count(const std::string& text) {
    const std::string all = Text();
    std::size_t count = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
}
