// Threads with Windows semantics: started with an entry function and one argument, waited
// on through their handle (signalled when the thread ends), released with CloseHandle.
#pragma once

#include "platform/Types.h"

namespace platform {

using ThreadProc = DWORD (*)(void* argument);

constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Starts the thread at once. threadId may be null. nullptr on failure.
HANDLE CreateThread(ThreadProc proc, void* argument, DWORD* threadId);

// Best effort: an unprivileged process on Linux cannot raise a thread's priority, and the
// component does not depend on it, so this reports success whenever the handle is valid.
bool SetThreadPriority(HANDLE thread, int priority);

// The value the entry function returned, or false while the thread still runs.
bool GetExitCodeThread(HANDLE thread, DWORD* exitCode);

DWORD GetCurrentThreadId();

void Sleep(DWORD milliseconds);

}  // namespace platform
