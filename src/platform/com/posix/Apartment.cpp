/*
 * Ties each thread to at most one apartment through a thread-local record: a join count, the model
 * and, for a single-threaded apartment, the queue on which other threads leave calls. Successful
 * CoInitializeEx calls are paired with CoUninitialize on the same thread, and the last leave shuts
 * the queue down. PumpMessages and CoWaitForMultipleHandles run the queued calls on the owning
 * thread, which has to go through one of them or its callers stay asleep.
 */
#include "platform/com/Apartment.h"

#include <chrono>

#include "platform/Event.h"
#include "platform/com/PumpDescriptor.h"
#include "platform/com/posix/ApartmentQueue.h"

namespace platform {
namespace {

struct ThreadApartment {
    int count = 0;
    DWORD model = COINIT_MULTITHREADED;
    std::shared_ptr<ApartmentQueue> queue;

    // A thread that ends inside its apartment must not leave callers waiting for ever.
    ~ThreadApartment() { End(); }

    // Reached from the last CoUninitialize and again at thread exit; the second time the queue is
    // null and nothing happens.
    void End() {
        count = 0;
        if (queue == nullptr) return;
        // Detached first, so that code run by the shutdown sees no apartment any more.
        std::shared_ptr<ApartmentQueue> ending = std::move(queue);
        queue = nullptr;
        ending->Shutdown();
    }
};

thread_local ThreadApartment t_apartment;

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, INFINITE staying INFINITE.
DWORD Remaining(DWORD timeoutMs, SteadyClock::time_point deadline) {
    if (timeoutMs == INFINITE) return INFINITE;
    // Truncates to whole milliseconds, so 900 microseconds left count as 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

}  // namespace

std::shared_ptr<ApartmentQueue> CurrentApartmentQueue() { return t_apartment.queue; }

bool IsCurrentThreadInitialized() { return t_apartment.count > 0; }

HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
    if (reserved != nullptr) return E_INVALIDARG;
    // Other coInit flags are dropped, so they cannot cause a mode mismatch on a later call.
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    ThreadApartment& apartment = t_apartment;
    if (apartment.count > 0) {
        if (apartment.model != model) return RPC_E_CHANGED_MODE;
        ++apartment.count;
        return S_FALSE;
    }
    if (model == COINIT_APARTMENTTHREADED) {
        auto queue = std::make_shared<ApartmentQueue>();
        // Checked before the record changes, so a failed start leaves the thread outside any
        // apartment.
        if (!queue->Ready()) return E_OUTOFMEMORY;
        apartment.queue = std::move(queue);
    }
    apartment.model = model;
    apartment.count = 1;
    return S_OK;
}

void CoUninitialize() {
    ThreadApartment& apartment = t_apartment;
    if (apartment.count == 0) return;
    if (--apartment.count > 0) return;
    apartment.End();
}

DWORD PumpMessages(DWORD timeoutMs) {
    // This reference keeps the queue and its event alive even if a call run here ends the
    // apartment.
    std::shared_ptr<ApartmentQueue> queue = CurrentApartmentQueue();
    if (queue == nullptr) return 0;
    DWORD ran = queue->RunWaiting();
    if (ran > 0 || timeoutMs == 0) return ran;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
    for (;;) {
        const DWORD wait = Remaining(timeoutMs, deadline);
        if (WaitForSingleObject(queue->CallsWaiting(), wait) != WAIT_OBJECT_0) return 0;
        ran = queue->RunWaiting();
        // Enqueue sets the event after dropping its lock, so the event can fire for a call that
        // has already run; the wait then goes on for the time left.
        if (ran > 0) return ran;
        if (Remaining(timeoutMs, deadline) == 0) return 0;
    }
}

HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD timeoutMs, ULONG count, const HANDLE* handles, DWORD* index) {
    if (flags != COWAIT_DEFAULT || count == 0 || count >= MAXIMUM_WAIT_OBJECTS || handles == nullptr ||
        index == nullptr) {
        return E_INVALIDARG;
    }
    std::shared_ptr<ApartmentQueue> queue = CurrentApartmentQueue();
    HANDLE objects[MAXIMUM_WAIT_OBJECTS];
    for (ULONG i = 0; i < count; ++i) objects[i] = handles[i];
    // The queue's event goes last: with two handles it is objects[2], so a result of 2 means pump
    // and wait again, while 0 or 1 goes back to the caller. This extra slot is why count must stay
    // below MAXIMUM_WAIT_OBJECTS.
    const DWORD watched = queue != nullptr ? count + 1 : count;
    if (queue != nullptr) objects[count] = queue->CallsWaiting();
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
    for (;;) {
        const DWORD result = WaitForMultipleObjects(watched, objects, Remaining(timeoutMs, deadline));
        if (result == WAIT_TIMEOUT) return RPC_S_CALLPENDING;
        if (result == WAIT_FAILED) return E_INVALIDARG;
        const DWORD signalled = result - WAIT_OBJECT_0;
        if (signalled < count) {
            *index = signalled;
            return S_OK;
        }
        queue->RunWaiting();
    }
}

int GetApartmentPumpDescriptor() {
    std::shared_ptr<ApartmentQueue> queue = CurrentApartmentQueue();
    return queue != nullptr ? queue->Descriptor() : -1;
}

}  // namespace platform
