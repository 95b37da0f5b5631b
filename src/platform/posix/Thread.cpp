#include "platform/Thread.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Event.h"
#include "platform/posix/KernelObject.h"

namespace platform {

namespace {

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

void RunThread(ThreadObject* self, ThreadProc proc, void* argument, DWORD id) {
    t_threadId = id;
    DWORD result = proc(argument);
    KernelObject* last = nullptr;
    PendingWakes wakes;
    {
        std::lock_guard<std::mutex> lock(KernelLock());
        self->exitCode = result;
        SignalLocked(self, wakes);
        last = ReleaseLocked(self);
    }
    wakes.WakeAll();
    // The handle was closed while the thread ran, so the thread was detached and frees its
    // own object.
    delete last;
}

}  // namespace

HANDLE CreateThread(ThreadProc proc, void* argument, DWORD* threadId) {
    if (proc == nullptr) return nullptr;
    auto* object = new ThreadObject();
    object->references = 2;  // the handle and the running body
    object->id = g_nextThreadId.fetch_add(1);
    {
        // Held across the start so the body cannot end and free the object before the
        // std::thread member is assigned.
        std::lock_guard<std::mutex> lock(KernelLock());
        try {
            object->thread = std::thread(RunThread, object, proc, argument, object->id);
        } catch (...) {
            delete object;
            return nullptr;
        }
    }
    if (threadId != nullptr) *threadId = object->id;
    return object;
}

bool SetThreadPriority(HANDLE thread, int) {
    return thread != nullptr && thread->kind == KernelObject::Kind::Thread;
}

bool GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    if (thread == nullptr || thread->kind != KernelObject::Kind::Thread || exitCode == nullptr) return false;
    std::lock_guard<std::mutex> lock(KernelLock());
    if (!thread->signalled) return false;
    *exitCode = static_cast<ThreadObject*>(thread)->exitCode;
    return true;
}

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == INFINITE) {
        for (;;) ::pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
