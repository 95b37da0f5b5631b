/*
 * Starts threads and reads or sets their state through Win32. CreateThread hands the entry
 * function and its argument to the new thread in a heap record, which RunThread copies and frees
 * before calling the function. The function's return value becomes the thread's exit code.
 */
#include "platform/Thread.h"

#include <new>

#include "platform/win/Win32.h"

namespace platform {

namespace {

// The layer's entry functions use the C calling convention; Win32 starts threads with
// the system's, so each thread begins in this trampoline.
struct ThreadStart {
    ThreadProc proc;
    void* argument;
};

::DWORD WINAPI RunThread(void* start) {
    const ThreadStart entry = *static_cast<ThreadStart*>(start);
    // Freed before the call, so the record does not leak if proc ends the thread without
    // returning.
    delete static_cast<ThreadStart*>(start);
    return entry.proc(entry.argument);
}

}  // namespace

HANDLE CreateThread(ThreadProc proc, void* argument, DWORD* threadId) {
    if (proc == nullptr) return nullptr;
    auto* start = new (std::nothrow) ThreadStart{proc, argument};
    if (start == nullptr) return nullptr;
    ::DWORD id = 0;
    ::HANDLE thread = ::CreateThread(nullptr, 0, RunThread, start, 0, &id);
    if (thread == nullptr) {
        // No thread took over the record, so it still belongs to this function.
        delete start;
        return nullptr;
    }
    if (threadId != nullptr) *threadId = id;
    return FromWin32<HANDLE>(thread);
}

bool SetThreadPriority(HANDLE thread, int priority) { return ::SetThreadPriority(ToWin32(thread), priority) != 0; }

bool GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    ::DWORD code = 0;
    // A running thread reports STILL_ACTIVE (259), so an entry function must not return that value
    // as its result.
    if (exitCode == nullptr || ::GetExitCodeThread(ToWin32(thread), &code) == 0 || code == STILL_ACTIVE) return false;
    *exitCode = code;
    return true;
}

DWORD GetCurrentThreadId() { return ::GetCurrentThreadId(); }

void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

}  // namespace platform
