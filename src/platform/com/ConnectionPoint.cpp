/*
 * Keeps an object's connected event sinks in a list and calls them in order when an event fires.
 * Advise stores a sink with a cookie, Unadvise empties its entry, and the other methods that walk
 * the list pass over empty entries. References to the point itself go to its owner.
 */
#include "platform/com/ConnectionPoint.h"

namespace platform {

CConnectionPoint::CConnectionPoint(IConnectionPointContainer* owner, REFIID eventIid)
    : m_owner(owner), m_eventIid(eventIid) {}

CConnectionPoint::~CConnectionPoint() {
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        entries.swap(m_entries);
    }
    // Released outside the lock, so no sink's code runs here with the mutex held.
    for (const Entry& entry : entries) {
        if (entry.sink != nullptr) entry.sink->Release();
    }
}

HRESULT CConnectionPoint::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Without an owner the 1 is nominal: nothing is counted and no Release destroys the point.
ULONG CConnectionPoint::AddRef() { return m_owner != nullptr ? m_owner->AddRef() : 1; }

ULONG CConnectionPoint::Release() { return m_owner != nullptr ? m_owner->Release() : 1; }

HRESULT CConnectionPoint::GetConnectionInterface(IID* iid) {
    if (iid == nullptr) return E_POINTER;
    *iid = m_eventIid;
    return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (container == nullptr) return E_POINTER;
    *container = m_owner;
    if (m_owner == nullptr) return E_UNEXPECTED;
    m_owner->AddRef();
    return S_OK;
}

HRESULT CConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (cookie == nullptr) return E_POINTER;
    *cookie = 0;
    if (sink == nullptr) return E_POINTER;
    IDispatch* events = nullptr;
    // Asked before locking, since the sink's code could call back here and the mutex is not
    // recursive. The reference gained stays with the entry until Unadvise or the destructor
    // releases it.
    if (FAILED(sink->QueryInterface(m_eventIid, reinterpret_cast<void**>(&events))) || events == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    const DWORD issued = m_nextCookie++;
    // After 4294967295 the counter wraps to 0, which is skipped because a failed Advise leaves 0
    // in the cookie.
    if (m_nextCookie == 0) m_nextCookie = 1;
    for (Entry& entry : m_entries) {
        if (entry.sink == nullptr) {
            entry = Entry{issued, events};
            *cookie = issued;
            return S_OK;
        }
    }
    m_entries.push_back(Entry{issued, events});
    *cookie = issued;
    return S_OK;
}

HRESULT CConnectionPoint::Unadvise(DWORD cookie) {
    IDispatch* leaving = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Entry& entry : m_entries) {
            // The sink test keeps a cookie of 0 from matching an emptied entry, whose cookie is
            // also 0.
            if (entry.sink != nullptr && entry.cookie == cookie) {
                leaving = entry.sink;
                entry = Entry{0, nullptr};
                break;
            }
        }
    }
    if (leaving == nullptr) return CONNECT_E_NOCONNECTION;
    leaving->Release();
    return S_OK;
}

HRESULT CConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (connections == nullptr) return E_POINTER;
    std::vector<CONNECTDATA> connected;
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Entry& entry : m_entries) {
        if (entry.sink != nullptr) connected.push_back(CONNECTDATA{entry.sink, entry.cookie});
    }
    // The snapshot's references are taken under the lock, so no sink leaves meanwhile.
    return CreateConnectionEnumerator(connected.data(), connected.size(), connections);
}

void CConnectionPoint::Fire(DISPID dispid, DISPPARAMS* params) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (params == nullptr) params = &none;
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Fixed before the first call: a sink appended during the event is not called for it, but
        // one that takes an empty entry further on is.
        count = m_entries.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        IDispatch* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (i < m_entries.size()) sink = m_entries[i].sink;
            // Keeps the sink alive if it unadvises itself inside Invoke. With A, B and C listed, A
            // leaving only empties index 0, so B is still found at index 1.
            if (sink != nullptr) sink->AddRef();
        }
        if (sink == nullptr) continue;
        sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, nullptr, nullptr, nullptr);
        sink->Release();
    }
}

std::size_t CConnectionPoint::SinkCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t connected = 0;
    for (const Entry& entry : m_entries) {
        if (entry.sink != nullptr) ++connected;
    }
    return connected;
}

}  // namespace platform
