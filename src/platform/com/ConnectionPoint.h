// The outgoing side of an object's events: sinks connect with Advise and leave with
// Unadvise, and the object fires an event to every connected sink through the sink's
// IDispatch::Invoke. Meant to be a member of the object that raises the events; it lives
// on the object's thread, where Advise, Unadvise and Fire are called (a sink may advise or
// unadvise from inside an event).
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/com/Dispatch.h"

namespace platform {

struct IConnectionPointContainer;

inline constexpr IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A,
                                             {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A,
                                                      {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

inline constexpr IID IID_IEnumConnections = {0xB196B287, 0xBAB4, 0x101A,
                                              {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints = {0xB196B285, 0xBAB4, 0x101A,
                                                  {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct IConnectionPoint;

// One connected sink, as IEnumConnections hands it out: the sink with a reference added
// for the caller, and its cookie.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

// The enumerators: Next copies up to `count` items from the current position (each
// interface with a reference added) and answers S_OK when it copied that many, S_FALSE when
// fewer were left; `fetched` may be null only when `count` is 1. Skip answers S_FALSE when
// it reached the end first. Clone starts a second enumerator at the same position.
struct IEnumConnections : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** copy) = 0;

protected:
    ~IEnumConnections() = default;
};

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPoint : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// Enumerators over a snapshot of `count` connections or points taken now: the snapshot
// holds a reference on each interface until the last enumerator sharing it is released, and
// later Advise or Unadvise calls do not change it. E_POINTER for a null `enumerator`.
HRESULT CreateConnectionEnumerator(const CONNECTDATA* connections, std::size_t count,
                                   IEnumConnections** enumerator);
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, std::size_t count,
                                        IEnumConnectionPoints** enumerator);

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
    // The sinks connected now, in list order, each with its cookie.
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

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
