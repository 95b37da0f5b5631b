/*
 * Runs the session controller on its own thread and lets the control's thread reach it. Start
 * hands the marshalled interface to Runner, which unmarshals it, publishes a controller, stays in
 * EventLoop until that returns, and then withdraws the controller. Current returns a shared copy
 * of the published pointer under a lock, while the thread handle is kept outside that lock.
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

// Guards only the copy of the pointer; nobody calls out while holding it.
CriticalSection& ControllerLock() {
    // Never deleted, so a thread still running at process exit cannot meet a destroyed lock.
    static CriticalSection* lock = new CriticalSection();
    return *lock;
}

std::shared_ptr<CKoruEventController>& RunningController() {
    static auto* controller = new std::shared_ptr<CKoruEventController>();
    return *controller;
}

HANDLE hControllerThread = nullptr;

void Publish(std::shared_ptr<CKoruEventController> controller) {
    CriticalSectionLock lock(ControllerLock());
    // Withdrawing frees nothing under the lock, since Runner still holds its own reference.
    RunningController() = std::move(controller);
}

DWORD Runner(void* argument) {
    auto* stream = static_cast<IStream*>(argument);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    _IKoruInternal* internal = nullptr;
    const HRESULT hr = CoGetInterfaceAndReleaseStream(stream, IID__IKoruInternal, reinterpret_cast<void**>(&internal));
    if (FAILED(hr) || internal == nullptr) {
        Trace(1, "CKoruCtrl::Runner : CoGetInterfaceAndReleaseStream failed");
        CoUninitialize();
        return 1;
    }
    auto controller = std::make_shared<CKoruEventController>();
    Publish(controller);
    controller->EventLoop(internal);
    Publish(nullptr);
    // The control's thread may hold the controller a moment longer; the last holder frees it.
    controller.reset();
    // The interface must be released before CoUninitialize ends this thread's use of COM.
    internal->Release();
    CoUninitialize();
    return 0;
}

}  // namespace

bool Start(IStream* stream) {
    HANDLE thread = CreateThread(Runner, stream, nullptr);
    if (thread == nullptr) return false;
    hControllerThread = thread;
    return true;
}

HANDLE Thread() { return hControllerThread; }

std::shared_ptr<CKoruEventController> Current() {
    CriticalSectionLock lock(ControllerLock());
    return RunningController();
}

// A wait of 0 only polls and never blocks.
bool Ended() { return hControllerThread != nullptr && WaitForSingleObject(hControllerThread, 0) == WAIT_OBJECT_0; }

void ReleaseThread() {
    if (hControllerThread == nullptr) return;
    CloseHandle(hControllerThread);
    hControllerThread = nullptr;
}

}  // namespace ControllerHost
