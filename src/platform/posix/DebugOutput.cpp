/*
 * Sends debug text to an optional sink and, when KORU_DEBUG_OUTPUT is set, to standard error. The
 * sink and its context change together under one lock, and the environment is looked up once, at
 * the first non-null text.
 */
#include "platform/DebugOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

std::mutex g_sinkLock;
DebugOutputSink g_sink = nullptr;
void* g_sinkContext = nullptr;

bool EnvironmentWantsOutput() {
    static const bool wanted = std::getenv("KORU_DEBUG_OUTPUT") != nullptr;
    return wanted;
}

}  // namespace

void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(g_sinkLock);
        // The sink runs under g_sinkLock, so it must not call OutputDebugStringA or
        // SetDebugOutputSink, which would lock the mutex again.
        if (g_sink != nullptr) g_sink(text, g_sinkContext);
    }
    if (EnvironmentWantsOutput()) {
        // One write per text keeps lines of different threads whole on the terminal.
        std::size_t length = std::strlen(text);
        const char* p = text;
        while (length > 0) {
            ssize_t written = ::write(STDERR_FILENO, p, length);
            if (written < 0) {
                if (errno == EINTR) continue;
                break;
            }
            p += written;
            length -= static_cast<std::size_t>(written);
        }
    }
}

// Waits for a running sink call to end, so afterwards the old context is no longer in use. A null
// sink turns the sink off.
void SetDebugOutputSink(DebugOutputSink sink, void* context) {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    g_sink = sink;
    g_sinkContext = context;
}

}  // namespace platform
