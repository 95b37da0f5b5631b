/*
 * Connects event sinks to a source's connection point and turns incoming dispatch calls into
 * HandleEvent. The free functions look the point up anew for each call and keep no reference to it
 * afterwards. CDispEventSink adds the cookie of its single connection, where 0 means not
 * connected, so the owner has to pass the same source to Unadvise as to Advise.
 */
#include "platform/com/DispEventSink.h"

#include "platform/com/ConnectionPoint.h"

namespace platform {

namespace {

// On success the caller owns a reference on `*point` and must release it; the container is needed
// only for the lookup.
HRESULT FindEventPoint(IUnknown* source, REFIID eventIid, IConnectionPoint** point) {
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    hr = container->FindConnectionPoint(eventIid, point);
    container->Release();
    return hr;
}

}  // namespace

HRESULT AdviseEvents(IUnknown* source, REFIID eventIid, IUnknown* sink, DWORD* cookie) {
    if (cookie == nullptr) return E_POINTER;
    *cookie = 0;
    if (source == nullptr) return E_POINTER;
    IConnectionPoint* point = nullptr;
    HRESULT hr = FindEventPoint(source, eventIid, &point);
    if (FAILED(hr)) return hr;
    hr = point->Advise(sink, cookie);
    point->Release();
    return hr;
}

HRESULT UnadviseEvents(IUnknown* source, REFIID eventIid, DWORD cookie) {
    if (source == nullptr) return E_POINTER;
    IConnectionPoint* point = nullptr;
    HRESULT hr = FindEventPoint(source, eventIid, &point);
    if (FAILED(hr)) return hr;
    hr = point->Unadvise(cookie);
    point->Release();
    return hr;
}

HRESULT CDispEventSink::Advise(IUnknown* source) {
    if (m_cookie != 0) return CONNECT_E_ADVISELIMIT;
    // The cookie is written straight into the member; it stays 0 when the connection fails, so
    // Advise can be tried again.
    return AdviseEvents(source, m_eventIid, this, &m_cookie);
}

HRESULT CDispEventSink::Unadvise(IUnknown* source) {
    // Cookie 0 is never issued, so without a connection the point itself refuses.
    const HRESULT hr = UnadviseEvents(source, m_eventIid, m_cookie);
    m_cookie = 0;
    return hr;
}

HRESULT CDispEventSink::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    // The event interface is answered with the IDispatch pointer, because events arrive through
    // Invoke alone. CConnectionPoint::Advise asks for exactly this identifier and stores the
    // result as an IDispatch.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, m_eventIid)) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CDispEventSink::GetTypeInfoCount(UINT* count) {
    if (count != nullptr) *count = 0;
    return S_OK;
}

HRESULT CDispEventSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT CDispEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

// The HRESULT of HandleEvent goes back to whoever fires the event; CConnectionPoint::Fire ignores
// it.
HRESULT CDispEventSink::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    return HandleEvent(member, params);
}

}  // namespace platform
