/*
 * Hands debug text to an optional sink, then to the system's debug output.
 */
#include "platform/DebugOutput.h"

#include <mutex>

#include "platform/win/Win32.h"

namespace platform {
namespace {

std::mutex g_sinkLock;
DebugOutputSink g_sink = nullptr;
void* g_sinkContext = nullptr;

}  // namespace

void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    {
        // Held during the sink call, so a replaced sink is no longer running once
        // SetDebugOutputSink returns; a sink must not call either function.
        std::lock_guard<std::mutex> lock(g_sinkLock);
        if (g_sink != nullptr) g_sink(text, g_sinkContext);
    }
    ::OutputDebugStringA(text);
}

void SetDebugOutputSink(DebugOutputSink sink, void* context) {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    g_sink = sink;
    g_sinkContext = context;
}

}  // namespace platform
