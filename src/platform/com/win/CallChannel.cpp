#include "platform/com/CallChannel.h"

namespace platform {

// No channel is made on Windows (FindInterfaceProxy knows no proxy there); a call that
// reached one anyway finds no apartment behind it.
CCallChannel::CCallChannel(std::shared_ptr<ApartmentQueue> owner, std::shared_ptr<MarshalStub> stub, REFIID iid)
    : m_owner(std::move(owner)), m_stub(std::move(stub)), m_iid(iid) {}

CCallChannel::CCallChannel(CCallChannel&& other) noexcept
    : m_owner(std::move(other.m_owner)), m_stub(std::move(other.m_stub)), m_iid(other.m_iid) {}

CCallChannel::~CCallChannel() = default;

HRESULT CCallChannel::Call(Thunk, void*) const { return RPC_E_DISCONNECTED; }

}  // namespace platform
