/*
 * Sends calls for one marshalled interface to the apartment that owns the object, and has the
 * stub's reference given up there on destruction.
 */
#include "platform/com/CallChannel.h"

#include "platform/com/posix/ApartmentQueue.h"

namespace platform {

CCallChannel::CCallChannel(std::shared_ptr<ApartmentQueue> owner, std::shared_ptr<MarshalStub> stub, REFIID iid)
    : m_owner(std::move(owner)), m_stub(std::move(stub)), m_iid(iid) {}

// The source's pointers become null, so its destructor releases nothing and its Call answers
// RPC_E_DISCONNECTED.
CCallChannel::CCallChannel(CCallChannel&& other) noexcept
    : m_owner(std::move(other.m_owner)), m_stub(std::move(other.m_stub)), m_iid(other.m_iid) {}

CCallChannel::~CCallChannel() {
    if (m_owner != nullptr && m_stub != nullptr) m_owner->ReleaseStub(m_stub);
}

HRESULT CCallChannel::Call(Thunk thunk, void* context) const {
    if (thunk == nullptr) return E_POINTER;
    if (m_owner == nullptr || m_stub == nullptr) return RPC_E_DISCONNECTED;
    return m_owner->Send(thunk, context, m_stub);
}

}  // namespace platform
