/*
 * Answers a control's framework calls with no implementation behind them: interface queries and
 * connection point searches fail with a nulled result, and type information and dispatch calls are
 * refused. Only enumeration passes on something real, the one connection point its caller
 * supplies.
 */
#include "platform/com/ControlFramework.h"

namespace platform {

// Ignores its arguments and takes no reference on the dispatch object.
CControlFramework::CControlFramework(IDispatch*, REFCLSID, REFIID, REFIID, PaintFunction, void*)
    : m_implementation(nullptr) {}

CControlFramework::~CControlFramework() = default;

HRESULT CControlFramework::QueryInterface(REFIID, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CControlFramework::FindConnectionPoint(REFIID, IConnectionPoint** point) {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    return CONNECT_E_NOCONNECTION;
}

HRESULT CControlFramework::EnumConnectionPoints(IConnectionPoint* own, IEnumConnectionPoints** points) {
    // `&own` serves as an array of one that ends with this call, so the enumerator must not keep
    // that address.
    return CreateConnectionPointEnumerator(&own, 1, points);
}

bool CControlFramework::HasTypeInfo() const { return false; }

HRESULT CControlFramework::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CControlFramework::GetTypeInfo(UINT, LCID, ITypeInfo** typeInfo) {
    if (typeInfo != nullptr) *typeInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CControlFramework::GetIDsOfNames(LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT CControlFramework::Invoke(DISPID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_NOTIMPL; }

}  // namespace platform
