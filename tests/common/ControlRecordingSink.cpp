/*
 * Turns each incoming event into a ControlEvent, filled from its arguments and a snapshot of the
 * watched control, and appends it to one vector that the queries scan. The vector has no lock, so
 * events and queries must share a thread.
 */
#include "common/ControlRecordingSink.h"

#include "platform/com/BstrText.h"

using namespace platform;

std::string ControlText(IKoruCtrl* control, HRESULT (IKoruCtrl::*getter)(BSTR*), HRESULT* hr) {
    BSTR text = nullptr;
    const HRESULT result = (control->*getter)(&text);
    if (hr != nullptr) *hr = result;
    std::string utf8 = BstrToUtf8(text);
    SysFreeString(text);
    return utf8;
}

std::vector<DISPID> ControlRecordingSink::Ids() const {
    std::vector<DISPID> ids;
    for (const ControlEvent& event : m_events) ids.push_back(event.id);
    return ids;
}

int ControlRecordingSink::Count(DISPID id) const {
    int count = 0;
    for (const ControlEvent& event : m_events) count += event.id == id ? 1 : 0;
    return count;
}

ControlEvent ControlRecordingSink::Last(DISPID id) const {
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it) {
        if (it->id == id) return *it;
    }
    return ControlEvent{};
}

HRESULT ControlRecordingSink::HandleEvent(DISPID member, DISPPARAMS* params) {
    ControlEvent event;
    event.id = member;
    // Dispatch arguments are stored last first, so rgvarg[0] is the issuer and rgvarg[1] the
    // result. With any other argument count both keep their -1.
    if (member == DISPID_ONLOCALMODE && params != nullptr && params->cArgs == 2) {
        event.issuerType = params->rgvarg[0].vt;
        event.issuer = params->rgvarg[0].lVal;
        event.resultType = params->rgvarg[1].vt;
        event.result = params->rgvarg[1].lVal;
    }
    if (m_control != nullptr) {
        m_control->get_LastError(&event.lastError);
        m_control->get_Active(&event.active);
        m_control->get_LocalMode(&event.localMode);
        event.displayText = ControlText(m_control, &IKoruCtrl::get_DisplayText);
        event.printText = ControlText(m_control, &IKoruCtrl::get_PrintText);
    }
    m_events.push_back(event);
    // The hook runs after the push, so Count and Last already include this event. Its reference
    // points into m_events, so a hook must not use it after clearing the sink.
    if (m_hook) m_hook(m_events.back());
    return S_OK;
}
