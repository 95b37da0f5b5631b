/*
 * Start notes the time, Tick redraws the line once the wait is long enough, and Hide wipes it only
 * if it was drawn.
 */
#include "Spinner.h"

void Spinner::Start() {
    m_running = true;
    m_start = std::chrono::steady_clock::now();
}

void Spinner::Tick() {
    if (!m_enabled || !m_running) return;
    const auto waited = std::chrono::steady_clock::now() - m_start;
    // A short wait shows nothing, so quick exchanges do not flicker.
    if (waited < std::chrono::milliseconds(SHOW_AFTER_MS)) return;
    static const char frames[] = "|/-\\";
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    // The carriage return and the erase code redraw in place, so a shorter text leaves nothing
    // behind.
    std::fprintf(m_out, "\r%c waiting for the terminal, %llds\033[K", frames[m_frame++ % 4],
                 static_cast<long long>(seconds));
    std::fflush(m_out);
    m_shown = true;
}

void Spinner::Hide() {
    if (!m_shown) return;
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
    m_shown = false;
}

void Spinner::Stop() {
    Hide();
    m_running = false;
}
