/*
 * Turns each of the control's events into a record, reading its values during the event itself and
 * keeping arrival order.
 */
#include "SoakSink.h"

#include <algorithm>

using namespace platform;

int SoakSink::Count(DISPID id) const {
    return static_cast<int>(std::count_if(m_events.begin(), m_events.end(), [id](const SoakEvent& e) { return e.id == id; }));
}

HRESULT SoakSink::HandleEvent(DISPID member, DISPPARAMS* params) {
    SoakEvent event;
    event.id = member;
    if (member == DISPID_ONLOCALMODE && params != nullptr && params->cArgs >= 2) {
        // Arguments arrive last first: rgvarg[1] is Result.
        event.result = params->rgvarg[1].lVal;
    }
    // Until Watch has set a control, an error is still recorded, with lastError left at 0.
    if (member == DISPID_ONERROR && m_control != nullptr) m_control->get_LastError(&event.lastError);
    m_events.push_back(event);
    return S_OK;
}
