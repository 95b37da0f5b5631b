// A proxy's way back to the object it stands for: the owning apartment's call queue and
// the reference that apartment keeps on the object for this proxy. Any thread may call
// through it; the call runs on the owning thread while that thread pumps, and the calling
// thread sleeps until it has run. Proxies (InterfaceProxy.h) hold one; nothing else does.
#pragma once

#include <memory>

#include "platform/com/Unknown.h"

namespace platform {

struct ApartmentQueue;
struct MarshalStub;

class CCallChannel {
public:
    // A call as the owning thread runs it: `context` is what the caller passed along.
    using Thunk = HRESULT (*)(void* context, IUnknown* object);

    CCallChannel(std::shared_ptr<ApartmentQueue> owner, std::shared_ptr<MarshalStub> stub, REFIID iid);
    CCallChannel(CCallChannel&& other) noexcept;
    CCallChannel& operator=(CCallChannel&&) = delete;
    CCallChannel(const CCallChannel&) = delete;
    CCallChannel& operator=(const CCallChannel&) = delete;
    // Hands the object's reference back to the owning thread, which releases it when it
    // next pumps; the caller does not wait for that.
    ~CCallChannel();

    // The interface the proxy stands for; the object pointer handed to calls is of it.
    const IID& InterfaceId() const { return m_iid; }

    // Runs `thunk(context, object)` on the owning thread and returns its result, or
    // RPC_E_DISCONNECTED when the apartment has ended, E_OUTOFMEMORY when the call could
    // not be queued. `context` must stay valid until this returns (it may live on the stack).
    HRESULT Call(Thunk thunk, void* context) const;

    // The same for any callable taking the object's IUnknown pointer.
    template <class Function>
    HRESULT Call(Function& function) const {
        return Call([](void* context, IUnknown* object) { return (*static_cast<Function*>(context))(object); },
                    &function);
    }

private:
    std::shared_ptr<ApartmentQueue> m_owner;
    std::shared_ptr<MarshalStub> m_stub;
    IID m_iid;
};

}  // namespace platform
