// Keeps the component's trace lines of the transaction under way, taken from the debugger
// output channel that every trace line also goes to, so that a violation can be shown with
// the lines that explain it. Lines arrive on the component's threads; the runner restarts
// and reads the capture on the main thread. At most kMaxLines are kept: the latest ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class SoakTraceCapture {
public:
    static constexpr std::size_t kMaxLines = 400;

    SoakTraceCapture();
    ~SoakTraceCapture();
    SoakTraceCapture(const SoakTraceCapture&) = delete;
    SoakTraceCapture& operator=(const SoakTraceCapture&) = delete;

    // Forgets the lines so far: the next transaction starts.
    void Restart();
    // Writes the kept lines to standard error under `title`, with the count of those that
    // no longer fitted.
    void Print(const std::string& title);

private:
    static void Sink(const char* text, void* context);
    void Add(const char* text);

    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::mutex m_lock;
    // A ring of kMaxLines slots whose strings keep their capacity, so a long run does not
    // allocate for every line.
    std::vector<std::string> m_lines;
    std::size_t m_next = 0;
    std::size_t m_count = 0;
    std::size_t m_dropped = 0;
};
