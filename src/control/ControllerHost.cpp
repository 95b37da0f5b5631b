/*
 * Starts the controller thread, publishes its controller object and lets go of both again. Start
 * hands Runner a marshalled stream and a shared channel; Runner unmarshals the interface,
 * publishes the controller and stays in its event loop until that returns. A thread that has ended
 * then goes through ReleaseThread, and one that has not through CutOff, whose parked handle makes
 * ClaimSession refuse until the thread is gone. Owner, channel and controller sit in one state
 * struct behind one lock.
 */
#include "control/ControllerHost.h"

#include "controller/KoruInternal.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/com/Apartment.h"
#include "support/Logger.h"

using namespace platform;

namespace ControllerHost {
namespace {

// Guards the pointers below; nobody calls out while holding it.
CriticalSection& HostLock() {
    // Never deleted, so a controller thread still running while statics are destroyed can take it.
    static CriticalSection* lock = new CriticalSection();
    return *lock;
}

struct HostState {
    std::shared_ptr<CKoruEventController> controller;
    std::shared_ptr<SessionChannel> channel;
    // Compared as an identity and never dereferenced; null means the session is free.
    const void* owner = nullptr;
    // Threads cut off by a Close that could not join them, until they have ended.
    HANDLE cutOffThread = nullptr;
};

HostState& State() {
    static auto* state = new HostState();
    return *state;
}

HANDLE hControllerThread = nullptr;

struct RunnerStart {
    IStream* stream;
    std::shared_ptr<SessionChannel> channel;
};

void Publish(std::shared_ptr<CKoruEventController> controller) {
    CriticalSectionLock lock(HostLock());
    State().controller = std::move(controller);
}

DWORD Runner(void* argument) {
    // The thread keeps its own hold on the channel: a control that cut it off has let go.
    std::unique_ptr<RunnerStart> start(static_cast<RunnerStart*>(argument));
    // The interface can be unmarshalled only after this thread has entered an apartment.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    _IKoruInternal* internal = nullptr;
    const HRESULT hr =
        CoGetInterfaceAndReleaseStream(start->stream, IID__IKoruInternal, reinterpret_cast<void**>(&internal));
    if (FAILED(hr) || internal == nullptr) {
        Trace(1, "CKoruCtrl::Runner : CoGetInterfaceAndReleaseStream failed");
        SetEvent(start->channel->hKoruEventControllerStopped);
        CoUninitialize();
        return 1;
    }
    auto controller = std::make_shared<CKoruEventController>(*start->channel);
    Publish(controller);
    controller->EventLoop(internal);
    {
        CriticalSectionLock lock(HostLock());
        // After CutOff the slot no longer holds this controller, and the comparison then leaves it
        // alone.
        if (State().controller == controller) State().controller = nullptr;
    }
    // The control's thread may hold the controller a moment longer; the last holder frees it.
    controller.reset();
    internal->Release();
    CoUninitialize();
    return 0;
}

// Polls with a zero timeout and closes the handle once the thread has ended. The caller must hold
// HostLock, since this changes the shared state.
bool CutOffThreadRunning() {
    HANDLE& thread = State().cutOffThread;
    if (thread == nullptr) return false;
    if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return true;
    CloseHandle(thread);
    thread = nullptr;
    return false;
}

}  // namespace

Claim ClaimSession(const void* owner) {
    CriticalSectionLock lock(HostLock());
    HostState& state = State();
    if (state.owner != nullptr && state.owner != owner) return Claim::HELD_BY_ANOTHER;
    if (CutOffThreadRunning()) return Claim::CUT_OFF_RUNNING;
    state.owner = owner;
    return Claim::GRANTED;
}

bool HeldBy(const void* owner) {
    CriticalSectionLock lock(HostLock());
    return State().owner == owner;
}

void ReleaseSession(const void* owner) {
    CriticalSectionLock lock(HostLock());
    if (State().owner == owner) State().owner = nullptr;
}

StartResult Start(IStream* stream) {
    auto channel = std::make_shared<SessionChannel>();
    if (!channel->Created()) return StartResult::EVENTS_FAILED;
    auto* start = new RunnerStart{stream, channel};
    HANDLE thread = CreateThread(Runner, start, nullptr);
    if (thread == nullptr) {
        // Frees the struct and its channel reference but not the stream, which Open then releases
        // itself.
        delete start;
        return StartResult::THREAD_FAILED;
    }
    CriticalSectionLock lock(HostLock());
    State().channel = std::move(channel);
    hControllerThread = thread;
    return StartResult::STARTED;
}

HANDLE Thread() { return hControllerThread; }

std::shared_ptr<SessionChannel> Channel() {
    CriticalSectionLock lock(HostLock());
    return State().channel;
}

std::shared_ptr<CKoruEventController> Current() {
    CriticalSectionLock lock(HostLock());
    return State().controller;
}

bool Ended() { return hControllerThread != nullptr && WaitForSingleObject(hControllerThread, 0) == WAIT_OBJECT_0; }

// Does not wait: call it once Ended() is true, as StopController does. Anyone still holding the
// channel keeps it alive.
void ReleaseThread() {
    if (hControllerThread == nullptr) return;
    CloseHandle(hControllerThread);
    hControllerThread = nullptr;
    CriticalSectionLock lock(HostLock());
    State().channel = nullptr;
}

void CutOff() {
    if (hControllerThread == nullptr) return;
    CriticalSectionLock lock(HostLock());
    HostState& state = State();
    if (state.channel != nullptr) {
        // Flags first, signal last, so the loop finds them set when it wakes.
        state.channel->cutOff = true;
        state.channel->stopEventLoop = true;
        SetEvent(state.channel->hGuiCommandEvent);
    }
    if (state.cutOffThread != nullptr) CloseHandle(state.cutOffThread);
    // The handle moves instead of being closed, because CutOffThreadRunning polls it later.
    state.cutOffThread = hControllerThread;
    hControllerThread = nullptr;
    state.channel = nullptr;
    state.controller = nullptr;
}

}  // namespace ControllerHost
