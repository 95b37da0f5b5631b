// The call queue of one single-threaded apartment, shared by its owning thread (which runs
// the calls) and by every thread holding a proxy into it (which queue calls and sleep until
// they ran). It also keeps the references that marshalled interfaces hold on its objects,
// so that ending the apartment releases them on the owning thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/CallChannel.h"

namespace platform {

// One reference the apartment holds on an object for a stream or a proxy. Its fields are
// used on the owning thread only, once the stub has been created there.
struct MarshalStub {
    IUnknown* object = nullptr;  // the marshalled interface
    bool released = false;
};

struct ApartmentQueue {
public:
    ApartmentQueue();
    ~ApartmentQueue();
    ApartmentQueue(const ApartmentQueue&) = delete;
    ApartmentQueue& operator=(const ApartmentQueue&) = delete;

    // False when the wake-up event or descriptor could not be made.
    bool Ready() const;
    bool IsCurrentThreadOwner() const;
    // Whether the owning thread has ended the apartment.
    bool Gone() const;

    // Owner thread: takes over one reference on `object`.
    std::shared_ptr<MarshalStub> AddStub(IUnknown* object);
    // Any thread: gives the stub's reference up, on the owning thread (now, when called
    // there, else when it next pumps). Nothing happens once the apartment has ended.
    void ReleaseStub(const std::shared_ptr<MarshalStub>& stub);

    // Any thread: runs the call on the owning thread and waits for it.
    HRESULT Send(CCallChannel::Thunk thunk, void* context, const std::shared_ptr<MarshalStub>& stub);

    // Owner thread: runs the waiting calls in order; how many ran.
    DWORD RunWaiting();
    // Manual-reset event, set when a call is queued; reset by RunWaiting.
    HANDLE CallsWaiting() const { return m_callsWaiting; }
    // Readable exactly while the queue holds calls; -1 once the apartment ended.
    int Descriptor() const;

    // Owner thread: ends the apartment. Waiting callers get RPC_E_DISCONNECTED; the stubs'
    // references are released here.
    void Shutdown();

private:
    struct QueuedCall {
        CCallChannel::Thunk thunk = nullptr;     // null: release `stub`
        void* context = nullptr;
        std::shared_ptr<MarshalStub> stub;
        HRESULT result = RPC_E_DISCONNECTED;
        HANDLE done = nullptr;                   // set when run; null for a release nobody awaits
    };

    bool Enqueue(QueuedCall* call);
    static void Run(QueuedCall* call);
    static void ReleaseNow(MarshalStub& stub);
    void ClearDescriptorLocked();

    mutable std::mutex m_lock;  // guards the fields below; never held while a call runs or an event is set
    std::deque<QueuedCall*> m_calls;
    std::vector<std::shared_ptr<MarshalStub>> m_stubs;
    bool m_gone = false;
    int m_descriptor = -1;
    HANDLE m_callsWaiting = nullptr;
};

// The calling thread's single-threaded apartment, or null.
std::shared_ptr<ApartmentQueue> CurrentApartmentQueue();
// Whether the calling thread has joined an apartment of either kind.
bool IsCurrentThreadInitialized();

}  // namespace platform
