// The cross-apartment proxy of _IKoruInternal: each Kick call made on the controller
// thread is carried to the control's thread, which runs it while it pumps, and the
// controller thread sleeps until it has run. The control registers it once, before it
// first marshals its _IKoruInternal for a new controller thread.
#pragma once

#include "controller/KoruInternal.h"
#include "platform/com/InterfaceProxy.h"

class CKoruInternalProxy : public platform::TInterfaceProxy<_IKoruInternal> {
public:
    using TInterfaceProxy::TInterfaceProxy;

    platform::HRESULT STDMETHODCALLTYPE KickOnDisplayText() override;
    platform::HRESULT STDMETHODCALLTYPE KickOnPrintText() override;
    platform::HRESULT STDMETHODCALLTYPE KickOnLocalMode() override;
    platform::HRESULT STDMETHODCALLTYPE KickOnError() override;
    platform::HRESULT STDMETHODCALLTYPE KickOnSendDataReceived() override;
    platform::HRESULT STDMETHODCALLTYPE KickOnRcvB2B() override;
};

// Makes _IKoruInternal marshallable; safe to call again.
platform::HRESULT RegisterKoruInternalProxy();
