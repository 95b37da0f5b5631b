// The internal interface through which the controller raises the control's events. The
// control implements it; the controller thread calls it through a pointer marshalled into
// its apartment, so each call runs on the control's thread and returns only after the
// cash register's handlers have run. The data an event announces is in the
// SessionDataStore before the call.
#pragma once

#include "controller/KoruGuids.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Unknown.h"

inline constexpr platform::IID IID__IKoruInternal = platform::GuidFromText(KORU_IID_IKORUINTERNAL);

// Each method returns S_OK when the control ran it, an error when the call could not be
// carried to the control's thread; the controller does not act on the result.
struct _IKoruInternal : public platform::IUnknown {
    virtual platform::HRESULT STDMETHODCALLTYPE KickOnDisplayText() = 0;
    virtual platform::HRESULT STDMETHODCALLTYPE KickOnPrintText() = 0;
    virtual platform::HRESULT STDMETHODCALLTYPE KickOnLocalMode() = 0;
    virtual platform::HRESULT STDMETHODCALLTYPE KickOnError() = 0;
    virtual platform::HRESULT STDMETHODCALLTYPE KickOnSendDataReceived() = 0;
    virtual platform::HRESULT STDMETHODCALLTYPE KickOnRcvB2B() = 0;

protected:
    ~_IKoruInternal() = default;
};
