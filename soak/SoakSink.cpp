#include "SoakSink.h"

#include <algorithm>

using namespace platform;

int SoakSink::Count(DISPID id) const {
    return static_cast<int>(std::count_if(m_events.begin(), m_events.end(), [id](const SoakEvent& e) { return e.id == id; }));
}

HRESULT SoakSink::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IKoruCtrlEvents)) {
        *object = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT SoakSink::GetTypeInfoCount(UINT* count) {
    if (count != nullptr) *count = 0;
    return S_OK;
}

HRESULT SoakSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT SoakSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT SoakSink::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    SoakEvent event;
    event.id = member;
    if (member == DISPID_ONLOCALMODE && params != nullptr && params->cArgs >= 2) {
        // Arguments arrive last first: rgvarg[1] is Result.
        event.result = params->rgvarg[1].lVal;
    }
    if (member == DISPID_ONERROR && m_control != nullptr) m_control->get_LastError(&event.lastError);
    m_events.push_back(event);
    return S_OK;
}
