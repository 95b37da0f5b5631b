// The internal interface through which the controller raises the control's events. The
// control implements it; the controller thread calls it through a pointer marshalled into
// its apartment, so each call runs on the control's thread and returns only after the
// cash register's handlers have run. The data an event announces is in the
// SessionDataStore before the call.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/com/Unknown.h"

// {B2EF2C0B-EA1E-4BBF-8F9C-DEB1B6BAA169}
inline constexpr platform::IID IID__IKoruInternal = {
    0xB2EF2C0B, 0xEA1E, 0x4BBF, {0x8F, 0x9C, 0xDE, 0xB1, 0xB6, 0xBA, 0xA1, 0x69}};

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
