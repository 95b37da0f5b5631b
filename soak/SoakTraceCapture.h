// Keeps the component's trace lines of the transaction under way, taken from the debugger
// output channel that every trace line also goes to, so that a violation can be shown with
// the lines that explain it. Each transaction begins with a line of the soak's own, traced
// at level 1 through the component's logger, that names it: it opens the transaction's
// lines here, and in the day file of a kept working folder it marks where they begin.
// Lines arrive on the component's threads; the runner begins, restarts and prints on the
// main thread. The naming line and at most kMaxLines after it are kept: the latest ones.
// Its memory is taken, and touched, once: a long run's lines cost it nothing more.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class SoakTraceCapture {
public:
    static constexpr std::size_t kMaxLines = 1500;
    // Longer lines are cut (the component's trace lines are shorter).
    static constexpr std::size_t kLineSize = 1024;
    // How the naming line of a transaction begins.
    static constexpr const char* kBeginText = "koru-soak: transaction ";

    SoakTraceCapture();
    ~SoakTraceCapture();
    SoakTraceCapture(const SoakTraceCapture&) = delete;
    SoakTraceCapture& operator=(const SoakTraceCapture&) = delete;

    // The next transaction starts: forgets the lines so far and traces kBeginText + `name`.
    void Begin(const std::string& name);
    // Forgets the lines so far and the naming line: what follows belongs to no transaction.
    void Restart();
    // Writes the naming line and the kept lines to standard error under `title`, with the
    // count of those that no longer fitted.
    void Print(const std::string& title);

private:
    static void Sink(const char* text, void* context);
    void Add(const char* text);
    void RestartLocked();

    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::mutex m_lock;
    struct Line {
        char text[kLineSize];
        std::size_t length;
    };
    // Fills `line` with the stamp and the text, line ends made spaces.
    static void Put(Line& line, long long ms, const char* text, std::size_t length);

    Line m_begin{};  // the naming line, kept however many lines follow it
    std::vector<Line> m_lines;  // a ring of kMaxLines
    std::size_t m_next = 0;
    std::size_t m_count = 0;
    std::size_t m_dropped = 0;
};
