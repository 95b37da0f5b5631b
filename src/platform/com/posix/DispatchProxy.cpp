/*
 * Wraps each IDispatch call in a lambda and hands it to Forward, which supplies the object to
 * call; the lambda's HRESULT is the object's own answer.
 */
#include "platform/com/posix/DispatchProxy.h"

namespace platform {

HRESULT CDispatchProxy::GetTypeInfoCount(UINT* count) {
    return Forward([&](IDispatch* object) { return object->GetTypeInfoCount(count); });
}

HRESULT CDispatchProxy::GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) {
    return Forward([&](IDispatch* object) { return object->GetTypeInfo(index, locale, typeInfo); });
}

HRESULT CDispatchProxy::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* dispids) {
    return Forward([&](IDispatch* object) { return object->GetIDsOfNames(iid, names, count, locale, dispids); });
}

HRESULT CDispatchProxy::Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
    // The lambda captures this frame's parameters by reference, so Forward must not return while
    // the lambda can still run.
    return Forward([&](IDispatch* object) {
        return object->Invoke(member, iid, locale, flags, params, result, exception, argumentError);
    });
}

}  // namespace platform
