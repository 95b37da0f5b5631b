/*
 * Moves calls from other threads to the thread that owns a single-threaded apartment. Send leaves
 * a record on its own stack and sleeps until Run has stored the result and set the record's event;
 * ReleaseStub leaves a heap record that nobody awaits and Run deletes. The owner drains both kinds
 * in order with RunWaiting. Shutdown turns new calls away, wakes the waiting callers and releases
 * the remaining stubs.
 */
#include "platform/com/posix/ApartmentQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/Event.h"
#include "platform/com/Apartment.h"

namespace platform {

ApartmentQueue::ApartmentQueue() {
    m_descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_callsWaiting = CreateEventA(true, false, nullptr);
}

ApartmentQueue::~ApartmentQueue() {
    if (m_descriptor >= 0) ::close(m_descriptor);
    if (m_callsWaiting != nullptr) CloseHandle(m_callsWaiting);
}

bool ApartmentQueue::Ready() const { return m_descriptor >= 0 && m_callsWaiting != nullptr; }

// False on the owning thread too once ThreadApartment::End has detached the queue, so a release
// made during Shutdown goes to Enqueue and is refused there.
bool ApartmentQueue::IsCurrentThreadOwner() const { return CurrentApartmentQueue().get() == this; }

bool ApartmentQueue::Gone() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_gone;
}

int ApartmentQueue::Descriptor() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_descriptor;
}

// The caller's reference passes to the stub without another AddRef. Stubs given up earlier are
// swept out here, since ReleaseNow leaves them in the list.
std::shared_ptr<MarshalStub> ApartmentQueue::AddStub(IUnknown* object) {
    auto stub = std::make_shared<MarshalStub>();
    stub->object = object;
    std::lock_guard<std::mutex> lock(m_lock);
    std::erase_if(m_stubs, [](const std::shared_ptr<MarshalStub>& held) { return held->released; });
    m_stubs.push_back(stub);
    return stub;
}

void ApartmentQueue::ReleaseNow(MarshalStub& stub) {
    if (stub.released) return;
    // Marked and emptied before Release, because the object's destructor may come back here for
    // the same stub.
    stub.released = true;
    IUnknown* object = stub.object;
    stub.object = nullptr;
    if (object != nullptr) object->Release();
}

void ApartmentQueue::ReleaseStub(const std::shared_ptr<MarshalStub>& stub) {
    if (stub == nullptr) return;
    if (IsCurrentThreadOwner()) {
        ReleaseNow(*stub);
        return;
    }
    auto* call = new (std::nothrow) QueuedCall();
    if (call == nullptr) return;  // the object stays referenced: it must not be released off its thread
    call->stub = stub;
    if (!Enqueue(call)) delete call;  // ended: the apartment released it already
}

HRESULT ApartmentQueue::Send(CCallChannel::Thunk thunk, void* context, const std::shared_ptr<MarshalStub>& stub) {
    if (IsCurrentThreadOwner()) {
        if (stub->released) return RPC_E_DISCONNECTED;
        return thunk(context, stub->object);
    }
    // The record lives here: this thread does not leave before the owner signalled `done`.
    QueuedCall call;
    call.thunk = thunk;
    call.context = context;
    call.stub = stub;
    call.done = CreateEventA(true, false, nullptr);
    if (call.done == nullptr) return E_OUTOFMEMORY;
    if (!Enqueue(&call)) {
        CloseHandle(call.done);
        return RPC_E_DISCONNECTED;
    }
    // A thread with its own queue keeps pumping while it waits: if A calls B and B calls back into
    // A, a plain wait would leave both asleep for ever.
    if (CurrentApartmentQueue() != nullptr) {
        DWORD index = 0;
        CoWaitForMultipleHandles(COWAIT_DEFAULT, INFINITE, 1, &call.done, &index);
    } else {
        WaitForSingleObject(call.done, INFINITE);
    }
    CloseHandle(call.done);
    return call.result;
}

bool ApartmentQueue::Enqueue(QueuedCall* call) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The test and the push share one lock with Shutdown, so a call is either refused here or
        // found there. The descriptor is written under it too, because Shutdown closes it.
        if (m_gone) return false;
        m_calls.push_back(call);
        const std::uint64_t one = 1;
        while (::write(m_descriptor, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // The owner may already have run and freed the record, so `call` is not touched from here on.
    SetEvent(m_callsWaiting);
    return true;
}

void ApartmentQueue::ClearDescriptorLocked() {
    std::uint64_t count = 0;
    // One read takes the whole eventfd counter: after three queued calls it yields 3 and leaves 0.
    // On a zero counter the non-blocking read fails at once and the loop ends.
    while (::read(m_descriptor, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void ApartmentQueue::Run(QueuedCall* call) {
    if (call->thunk == nullptr) {
        ReleaseNow(*call->stub);
        delete call;
        return;
    }
    call->result = call->stub->released ? RPC_E_DISCONNECTED : call->thunk(call->context, call->stub->object);
    // The caller may free the record as soon as `done` is set.
    HANDLE done = call->done;
    SetEvent(done);
}

DWORD ApartmentQueue::RunWaiting() {
    // Reset before looking, so that a call queued from now on sets it again.
    ResetEvent(m_callsWaiting);
    DWORD ran = 0;
    for (;;) {
        QueuedCall* call = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_calls.empty()) {
                // Cleared under the same lock that found the queue empty, so the next queued call
                // makes it readable again.
                if (m_descriptor >= 0) ClearDescriptorLocked();
                break;
            }
            call = m_calls.front();
            m_calls.pop_front();
        }
        Run(call);
        ++ran;
    }
    return ran;
}

void ApartmentQueue::Shutdown() {
    std::deque<QueuedCall*> calls;
    std::vector<std::shared_ptr<MarshalStub>> stubs;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_gone = true;
        calls.swap(m_calls);
        stubs.swap(m_stubs);
        if (m_descriptor >= 0) ::close(m_descriptor);
        m_descriptor = -1;
    }
    for (QueuedCall* call : calls) {
        // A queued release is not run: its stub is either still in `stubs` and released below, or
        // was given up before.
        if (call->thunk == nullptr) {
            delete call;
            continue;
        }
        call->result = RPC_E_DISCONNECTED;
        HANDLE done = call->done;
        SetEvent(done);
    }
    for (const auto& stub : stubs) ReleaseNow(*stub);
}

}  // namespace platform
