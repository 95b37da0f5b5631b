#include "SoakTraceCapture.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/DebugOutput.h"
#include "support/Logger.h"

SoakTraceCapture::SoakTraceCapture() : m_lines(kMaxLines) {
    platform::SetDebugOutputSink(&SoakTraceCapture::Sink, this);
}

SoakTraceCapture::~SoakTraceCapture() { platform::SetDebugOutputSink(nullptr, nullptr); }

void SoakTraceCapture::Sink(const char* text, void* context) { static_cast<SoakTraceCapture*>(context)->Add(text); }

void SoakTraceCapture::Add(const char* text) {
    // The logger puts a space before the text of a trace line.
    const char* shown = text[0] == ' ' ? text + 1 : text;
    const bool begins = std::strncmp(shown, kBeginText, std::strlen(kBeginText)) == 0;
    std::size_t length = std::strlen(text);
    // The logger hands over a line and its line end in one call, or a line then "\n" alone.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    if (length == 0) return;
    // The day file has the time of day; here the milliseconds since the capture began show
    // how the lines of the component's threads interleave.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - m_started)
                             .count();
    std::lock_guard<std::mutex> lock(m_lock);
    // A line of a component's thread may come between Begin's restart and its naming line;
    // the naming line starts the transaction's lines afresh, so none of those is shown as its.
    if (begins) RestartLocked();
    Put(begins ? m_begin : m_lines[m_next], ms, text, length);
    if (begins) return;
    m_next = (m_next + 1) % kMaxLines;
    if (m_count < kMaxLines) {
        ++m_count;
    } else {
        ++m_dropped;
    }
}

void SoakTraceCapture::Put(Line& line, long long ms, const char* text, std::size_t length) {
    const int stamp = std::snprintf(line.text, kLineSize, "%9lld ms ", ms);
    std::size_t used = stamp > 0 ? static_cast<std::size_t>(stamp) : 0;
    const std::size_t room = kLineSize - 1 - used;
    const char* cut = length > room ? " ..." : "";
    const std::size_t taken = length > room ? room - std::strlen(cut) : length;
    std::memcpy(line.text + used, text, taken);
    used += taken;
    std::memcpy(line.text + used, cut, std::strlen(cut));
    used += std::strlen(cut);
    line.text[used] = '\0';
    line.length = used;
    // A few trace texts carry line ends of their own; one line each keeps the "  | " margin.
    for (std::size_t i = 0; i < used; ++i) {
        if (line.text[i] == '\n' || line.text[i] == '\r') line.text[i] = ' ';
    }
}

void SoakTraceCapture::Begin(const std::string& name) {
    Restart();
    Logger::Instance().Trace(1, "%s%s", kBeginText, name.c_str());
}

void SoakTraceCapture::Restart() {
    std::lock_guard<std::mutex> lock(m_lock);
    RestartLocked();
}

void SoakTraceCapture::RestartLocked() {
    m_begin.length = 0;
    m_next = 0;
    m_count = 0;
    m_dropped = 0;
}

void SoakTraceCapture::Print(const std::string& title) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::fprintf(stderr, "koru-soak: %s: %zu trace lines", title.c_str(), m_count + (m_begin.length == 0 ? 0 : 1));
    if (m_dropped > 0) std::fprintf(stderr, " (%zu after the first not kept)", m_dropped);
    std::fprintf(stderr, "\n");
    if (m_begin.length != 0) std::fprintf(stderr, "  | %s\n", m_begin.text);
    if (m_dropped > 0) std::fprintf(stderr, "  | ... %zu lines not kept ...\n", m_dropped);
    const std::size_t first = (m_next + kMaxLines - m_count) % kMaxLines;
    for (std::size_t i = 0; i < m_count; ++i) {
        std::fprintf(stderr, "  | %s\n", m_lines[(first + i) % kMaxLines].text);
    }
    std::fflush(stderr);
}
