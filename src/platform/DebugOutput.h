// The debugger output channel. On Windows the text goes to an attached debugger or is
// dropped; here it goes to standard error when KORU_DEBUG_OUTPUT is set in the environment,
// and to a test sink when one is installed. Any thread may write.
#pragma once

namespace platform {

void OutputDebugStringA(const char* text);

// Tests capture the channel with a sink; nullptr removes it. The sink is called on the
// writing thread and must be safe to call from several threads at once.
using DebugOutputSink = void (*)(const char* text, void* context);
void SetDebugOutputSink(DebugOutputSink sink, void* context);

}  // namespace platform
