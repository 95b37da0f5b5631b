// The waiting indicator of the readable output: a turning bar and the seconds waited, on
// one line that is redrawn in place and wiped before any other output. Only shown when
// standard output is a terminal. Main thread only.
#pragma once

#include <chrono>
#include <cstdio>

class Spinner {
public:
    // How often Tick wants to be called while it is shown.
    static constexpr int TICK_MS = 250;
    // Nothing is drawn before a wait has lasted this long.
    static constexpr int SHOW_AFTER_MS = 1000;

    Spinner(std::FILE* out, bool enabled) : m_out(out), m_enabled(enabled) {}

    bool Enabled() const { return m_enabled; }
    // Begins a wait; the clock starts now.
    void Start();
    // Redraws the line; a no-op when disabled or not started.
    void Tick();
    // Wipes the line, so other output starts at the left margin; the wait goes on.
    void Hide();
    // Ends the wait and wipes the line.
    void Stop();

private:
    std::FILE* m_out;
    bool m_enabled;
    bool m_running = false;
    bool m_shown = false;
    unsigned m_frame = 0;
    std::chrono::steady_clock::time_point m_start{};
};
