// Collects every trace line of the component while a test runs (trace levels 1 to 4),
// from whichever thread traces, so the test can look for the component's own texts.
#pragma once

#include <mutex>
#include <string>

#include "common/TempDir.h"

class TcpTraceCapture {
public:
    TcpTraceCapture();
    ~TcpTraceCapture();
    TcpTraceCapture(const TcpTraceCapture&) = delete;
    TcpTraceCapture& operator=(const TcpTraceCapture&) = delete;

    std::string Text();
    bool Contains(const std::string& text) { return Text().find(text) != std::string::npos; }
    // Waits up to the time for the text to appear.
    bool WaitFor(const std::string& text, int timeoutMs = 5000);
    std::size_t Count(const std::string& text);

private:
    static void Sink(const char* text, void* context);

    TempDir m_dir;
    std::mutex m_mutex;
    std::string m_text;
};
