// The receiving end of an object's dispatch events, for programs that connect to them: a
// sink answers IUnknown, IDispatch and its one event interface, offers no type information
// and passes every event on to HandleEvent. Events arrive on the thread that fires them;
// for an apartment object that is the apartment's thread, while it pumps. A sink lives on
// its owner's stack or as a member, so its references are nominal and it must stay
// connected no longer than it lives.
#pragma once

#include "platform/com/Dispatch.h"

namespace platform {

// Connects `sink` to the connection point `source` offers for `eventIid`, the way a client
// finds it: IConnectionPointContainer, then FindConnectionPoint. `*cookie` is 0 on
// failure, and the result is the first failure on the way (E_POINTER for a null `source`
// or `cookie`).
HRESULT AdviseEvents(IUnknown* source, REFIID eventIid, IUnknown* sink, DWORD* cookie);
// Ends the connection `cookie` names on that same point.
HRESULT UnadviseEvents(IUnknown* source, REFIID eventIid, DWORD cookie);

class CDispEventSink : public IDispatch {
public:
    CDispEventSink(const CDispEventSink&) = delete;
    CDispEventSink& operator=(const CDispEventSink&) = delete;

    // Connects this sink to `source`'s events and keeps the cookie. One connection at a
    // time: a second Advise is refused with CONNECT_E_ADVISELIMIT and leaves the first, so
    // it can still be ended.
    HRESULT Advise(IUnknown* source);
    // Ends the connection Advise made: CONNECT_E_NOCONNECTION when there is none.
    HRESULT Unadvise(IUnknown* source);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* dispids) override;
    // An event call carries no result, exception or argument error to fill in, so only the
    // member and its arguments go on to HandleEvent, whose answer is returned.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) final;

protected:
    explicit CDispEventSink(REFIID eventIid) : m_eventIid(eventIid) {}
    ~CDispEventSink() = default;

    // One event; the arguments stand last first, as in every dispatch call.
    virtual HRESULT HandleEvent(DISPID member, DISPPARAMS* params) = 0;

private:
    const IID m_eventIid;
    DWORD m_cookie = 0;
};

}  // namespace platform
