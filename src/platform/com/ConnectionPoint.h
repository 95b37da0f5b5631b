// The outgoing side of an object's events: sinks connect with Advise and leave with
// Unadvise, and the object fires an event to every connected sink through the sink's
// IDispatch::Invoke. Meant to be a member of the object that raises the events; it lives
// on the object's thread, where Advise, Unadvise and Fire are called (a sink may advise or
// unadvise from inside an event).
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/Dispatch.h"

namespace platform {

struct IConnectionPointContainer;

inline constexpr IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A,
                                             {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A,
                                                      {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// The enumerators of connections and of connection points are not offered by this layer;
// the methods keep their places in the function tables, which Windows programs call by
// position, and answer E_NOTIMPL unless an implementation offers them.
struct IEnumConnections;
struct IEnumConnectionPoints;

struct IConnectionPoint : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) {
        if (connections != nullptr) *connections = nullptr;
        return E_NOTIMPL;
    }

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) {
        if (points != nullptr) *points = nullptr;
        return E_NOTIMPL;
    }
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

class CConnectionPoint : public IConnectionPoint {
public:
    // `owner` is the object the point belongs to: the point's references are the owner's,
    // and it answers GetConnectionPointContainer. `eventIid` is the sinks' event interface,
    // a dispatch interface.
    CConnectionPoint(IConnectionPointContainer* owner, REFIID eventIid);
    // Releases the sinks still connected.
    ~CConnectionPoint();
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override;
    // Connects `sink`, asked for the event interface: CONNECT_E_CANNOTCONNECT when it lacks
    // it, E_POINTER for null arguments. The sink takes the first empty entry of the list,
    // else a new one at its end; its cookie is never reused for another sink.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    // Empties the sink's entry: CONNECT_E_NOCONNECTION for a cookie not connected.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;

    // Calls Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, no
    // result, no exception, no argument error) on each sink, in list order, skipping empty
    // entries and holding a reference on the sink while it runs. A sink's failure does not
    // stop the others. A sink connected while an event is fired may miss that event. A null
    // `params` is an empty argument list.
    void Fire(DISPID dispid, DISPPARAMS* params);

    // Sinks connected now.
    std::size_t SinkCount() const;

private:
    struct Entry {
        DWORD cookie;
        IDispatch* sink;  // null: an empty entry
    };

    IConnectionPointContainer* const m_owner;
    const IID m_eventIid;
    mutable std::mutex m_lock;  // guards the list; never held during a call to a sink
    std::vector<Entry> m_entries;
    DWORD m_nextCookie = 1;
};

}  // namespace platform
