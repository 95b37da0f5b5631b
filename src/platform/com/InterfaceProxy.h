// Proxies for interfaces that cross apartments, and the table that says which interfaces
// have one. IDispatch has a built-in proxy; any other interface gets one by deriving from
// TInterfaceProxy, forwarding each method with Forward, and registering the class with
// RegisterInterfaceProxy before the interface is first marshalled. The proxy's own
// reference count is thread-safe; its methods block as CCallChannel::Call does.
#pragma once

#include <atomic>
#include <new>

#include "platform/com/CallChannel.h"

namespace platform {

// Makes a proxy over `channel` and stores its `channel.InterfaceId()` interface, with
// one reference, in `*proxy`.
using ProxyFactory = HRESULT (*)(CCallChannel&& channel, void** proxy);

// Process-wide; a later registration for the same interface replaces the earlier one.
// E_INVALIDARG for a null factory.
HRESULT RegisterInterfaceProxy(REFIID iid, ProxyFactory factory);

// The factory registered for `iid`, or null.
ProxyFactory FindInterfaceProxy(REFIID iid);

// Base of a proxy for `Interface` (an interface deriving from IUnknown). A derived class
// implements every method of the interface as
//     HRESULT STDMETHODCALLTYPE KickOnDisplayText() override {
//         return Forward([](_IKoruInternal* object) { return object->KickOnDisplayText(); });
//     }
// Arguments may be captured by reference: the calling thread waits until the call has run.
template <class Interface>
class TInterfaceProxy : public Interface {
public:
    explicit TInterfaceProxy(CCallChannel&& channel) : m_channel(std::move(channel)) {}
    virtual ~TInterfaceProxy() = default;

    // Only the proxied interface and IUnknown: other interfaces of the object are not
    // reached through a proxy.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, m_channel.InterfaceId())) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

    const IID& ProxiedInterface() const { return m_channel.InterfaceId(); }

protected:
    template <class Method>
    HRESULT Forward(Method&& method) const {
        auto call = [&method](IUnknown* object) { return method(static_cast<Interface*>(object)); };
        return m_channel.Call(call);
    }

private:
    CCallChannel m_channel;
    std::atomic<ULONG> m_references{1};
};

// The ProxyFactory of a proxy class constructible from a CCallChannel.
template <class Proxy>
HRESULT CreateProxy(CCallChannel&& channel, void** proxy) {
    if (proxy == nullptr) return E_POINTER;
    auto* created = new (std::nothrow) Proxy(std::move(channel));
    if (created == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = created->QueryInterface(created->ProxiedInterface(), proxy);
    created->Release();
    return hr;
}

}  // namespace platform
