/*
 * Translates a dispatch event into a KoruEvent and passes it to the handler. HandleEvent picks the
 * kind from the member id and reads the matching properties back from the control, because apart
 * from OnLocalMode's two arguments the event's own parameters are not used. The control pointer is
 * kept without a reference being taken here, so the control must outlive the sink's use of it.
 */
#include "EventSink.h"

#include "platform/com/BstrText.h"

using namespace platform;

namespace {

// An OnLocalMode argument: the control passes VT_I4; a 16-bit value is taken as well.
LONG Argument(const DISPPARAMS* params, UINT index) {
    // A missing argument gives 0, as does an unexpected type below, so callers cannot tell either
    // from a real zero.
    if (params == nullptr || params->rgvarg == nullptr || index >= params->cArgs) return 0;
    const VARIANT& value = params->rgvarg[index];
    switch (value.vt) {
        case VT_I4: return value.lVal;
        case VT_I2: return value.iVal;
        case VT_INT: return value.intVal;
        default: return 0;
    }
}

}  // namespace

std::string ControlProperty(IKoruCtrl* control, HRESULT (IKoruCtrl::*getter)(BSTR*)) {
    // The getter's HRESULT is not looked at. Starting from null means that a getter which sets
    // nothing leaves no stray pointer to convert or free.
    BSTR text = nullptr;
    (control->*getter)(&text);
    std::string utf8 = BstrToUtf8(text);
    // The string belongs to the caller once the getter returns it, so it is freed here, after the
    // UTF-8 copy has been made.
    SysFreeString(text);
    return utf8;
}

LONG ControlProperty(IKoruCtrl* control, HRESULT (IKoruCtrl::*getter)(LONG*)) {
    // Zero is what the caller gets when the getter leaves the value untouched.
    LONG value = 0;
    (control->*getter)(&value);
    return value;
}

void EventSink::ReadLocalMode(const DISPPARAMS* params, KoruEvent& event) const {
    // Dispatch arguments stand last first: rgvarg[0] is IssuerID, rgvarg[1] Result.
    event.issuerId = Argument(params, 0);
    event.result = Argument(params, 1);
    event.localModeResult = ControlProperty(m_control, &IKoruCtrl::get_LocalModeResult);
    event.localModeIssuer = ControlProperty(m_control, &IKoruCtrl::get_LocalModeIssuer);
    // This getter takes a SHORT, which neither ControlProperty overload accepts, so it is called
    // directly and the value widened afterwards.
    SHORT resultAcc = 0;
    m_control->get_ResultAcc(&resultAcc);
    event.resultAcc = resultAcc;
    event.cardData = ControlProperty(m_control, &IKoruCtrl::get_CardData);
    event.timestamp = ControlProperty(m_control, &IKoruCtrl::get_Timestamp);
    event.verificationMethod = ControlProperty(m_control, &IKoruCtrl::get_VerificationMethod);
    event.sessionNumber = ControlProperty(m_control, &IKoruCtrl::get_SessionNumber);
    event.stanAuth = ControlProperty(m_control, &IKoruCtrl::get_StanAuth);
    event.totalAmount = ControlProperty(m_control, &IKoruCtrl::get_TotalAmount);
    event.backupSolution = ControlProperty(m_control, &IKoruCtrl::get_BackupSolution);
    event.localModeResultData = ControlProperty(m_control, &IKoruCtrl::get_LocalModeResultData);
}

HRESULT EventSink::HandleEvent(DISPID member, DISPPARAMS* params) {
    KoruEvent event;
    switch (member) {
        case DISPID_ONDISPLAYTEXT:
            event.kind = KoruEvent::Kind::DisplayText;
            event.text = ControlProperty(m_control, &IKoruCtrl::get_DisplayText);
            break;
        case DISPID_ONPRINTERTEXT:
            event.kind = KoruEvent::Kind::PrinterText;
            event.text = ControlProperty(m_control, &IKoruCtrl::get_PrintText);
            break;
        case DISPID_ONERROR:
            event.kind = KoruEvent::Kind::Error;
            event.lastError = ControlProperty(m_control, &IKoruCtrl::get_LastError);
            break;
        case DISPID_ONSENDDATARECEIVED:
        case DISPID_ONRCVB2B:
            // The two events share one property for their text, so the member id is the only thing
            // that keeps them apart.
            event.kind = member == DISPID_ONRCVB2B ? KoruEvent::Kind::RcvB2B : KoruEvent::Kind::SendDataReceived;
            event.text = ControlProperty(m_control, &IKoruCtrl::get_ReceivedSendData);
            break;
        case DISPID_ONLOCALMODE:
            event.kind = KoruEvent::Kind::LocalMode;
            ReadLocalMode(params, event);
            break;
        default:
            // Leaves before the handler is called, so an unknown member never reaches the runner.
            return DISP_E_MEMBERNOTFOUND;
    }
    // Read for each known event, not only OnLocalMode, and before the handler runs, so the handler
    // sees the state that goes with the event.
    event.active = ControlProperty(m_control, &IKoruCtrl::get_Active);
    // The handler runs before the control gets its answer, and the event is a local object: a
    // handler that needs it later must copy it.
    m_handler(event);
    return S_OK;
}
