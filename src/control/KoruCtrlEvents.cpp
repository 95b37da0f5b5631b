// The Kick methods of _IKoruInternal and the firing of _IKoruCtrlEvents. The controller's
// calls arrive here on the control's thread, queued through its proxy; a command that
// PerformCTRLCommand refused raises its OnError here through RaiseOwnError.
#include "control/KoruCtrl.h"

#include "messages/LocalModeResultView.h"
#include "support/Logger.h"
#include "support/SessionDataStore.h"

using namespace platform;

void CKoruCtrl::FireEvent(DISPID dispid, DISPPARAMS* params) {
    // The sinks may release the control from inside their handlers.
    AddRef();
    m_events.Fire(dispid, params);
    Release();
}

CKoruCtrl::KickScope::KickScope(CKoruCtrl& control) : m_control(control) { ++m_control.m_kickDepth; }

CKoruCtrl::KickScope::~KickScope() { --m_control.m_kickDepth; }

void CKoruCtrl::FireOnLocalMode(LONG result, LONG issuerId) {
    // Dispatch order: the last argument first.
    VARIANT arguments[2];
    VariantInit(&arguments[0]);
    VariantInit(&arguments[1]);
    arguments[0].vt = VT_I4;
    arguments[0].lVal = issuerId;
    arguments[1].vt = VT_I4;
    arguments[1].lVal = result;
    DISPPARAMS params{arguments, nullptr, 2, 0};
    FireEvent(DISPID_ONLOCALMODE, &params);
}

HRESULT CKoruCtrl::KickOnDisplayText() {
    if (m_controllerCutOff) return S_OK;
    KickScope kick(*this);
    Trace(3, "KickOnDisplayText called");
    FireEvent(DISPID_ONDISPLAYTEXT);
    return S_OK;
}

HRESULT CKoruCtrl::KickOnPrintText() {
    if (m_controllerCutOff) return S_OK;
    KickScope kick(*this);
    Trace(3, "KickOnPrintText called");
    FireEvent(DISPID_ONPRINTERTEXT);
    return S_OK;
}

HRESULT CKoruCtrl::KickOnLocalMode() {
    if (m_controllerCutOff) return S_OK;
    KickScope kick(*this);
    Trace(3, "KickOnLocalMode called");
    if (cmdInProgress == CIP_OPEN) sessionOpen = true;
    if (cmdInProgress == CIP_CLOSE) sessionOpen = false;
    setCmdInProgress(CIP_NONE);
    setBankMode(false);
    // Before the event: its handler may already give the card data of the next transaction.
    WipeManualCardData();
    const LocalModeResult result = SessionDataStore::Instance().GetLocalModeResult();
    FireOnLocalMode(LocalModeResultView::ResultCode(result), LocalModeResultView::Issuer(result));
    return S_OK;
}

HRESULT CKoruCtrl::KickOnError() {
    if (m_controllerCutOff) return S_OK;
    KickScope kick(*this);
    RaiseOwnError();
    return S_OK;
}

void CKoruCtrl::RaiseOwnError() {
    Trace(3, "KickOnError called");
    if (cmdInProgress == CIP_OPEN) {
        setCmdInProgress(CIP_NONE);
        sessionOpen = false;
    }
    FireOnError();
}

HRESULT CKoruCtrl::KickOnSendDataReceived() {
    if (m_controllerCutOff) return S_OK;
    KickScope kick(*this);
    Trace(3, "KickOnSendDataReceived called");
    FireEvent(DISPID_ONSENDDATARECEIVED);
    return S_OK;
}

HRESULT CKoruCtrl::KickOnRcvB2B() {
    if (m_controllerCutOff) return S_OK;
    KickScope kick(*this);
    FireEvent(DISPID_ONRCVB2B);
    return S_OK;
}
