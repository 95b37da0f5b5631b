// Collects every trace line for a test: raises the logger to level 4 (its file goes into the
// given folder) and listens on the debugger output, where every trace line is copied. Lines
// come from any thread; the capture is safe to read while they do.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class SerialTraceCapture {
public:
    explicit SerialTraceCapture(const std::string& folder);
    ~SerialTraceCapture();
    SerialTraceCapture(const SerialTraceCapture&) = delete;
    SerialTraceCapture& operator=(const SerialTraceCapture&) = delete;

    // Lines that contain `text`.
    int Count(const std::string& text) const;
    std::vector<std::string> Lines() const;

private:
    static void Sink(const char* text, void* context);

    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};
