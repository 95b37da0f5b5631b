// Collects every trace line of the process while it lives, from the debugger output
// channel, so a control test can look for a text or make sure one never appeared. The
// channel is written from every thread; the collected text is guarded by a lock.
#pragma once

#include <mutex>
#include <string>

class ControlTraceCapture {
public:
    ControlTraceCapture();
    ~ControlTraceCapture();
    ControlTraceCapture(const ControlTraceCapture&) = delete;
    ControlTraceCapture& operator=(const ControlTraceCapture&) = delete;

    std::string Text();
    bool Has(const std::string& text) { return Text().find(text) != std::string::npos; }
    int Count(const std::string& text);

private:
    static void Sink(const char* text, void* context);

    std::mutex m_lock;
    std::string m_text;
};
