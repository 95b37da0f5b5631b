/*
 * Each method hands Forward a lambda that makes the same call on the object it is given and
 * returns Forward's result unchanged, while the function at the end registers how such a proxy is
 * created for the interface's identifier.
 */
#include "controller/KoruInternalProxy.h"

platform::HRESULT CKoruInternalProxy::KickOnDisplayText() {
    // The lambda captures nothing, so it takes no reference to the calling thread's stack along.
    return Forward([](_IKoruInternal* object) { return object->KickOnDisplayText(); });
}

platform::HRESULT CKoruInternalProxy::KickOnPrintText() {
    return Forward([](_IKoruInternal* object) { return object->KickOnPrintText(); });
}

platform::HRESULT CKoruInternalProxy::KickOnLocalMode() {
    return Forward([](_IKoruInternal* object) { return object->KickOnLocalMode(); });
}

platform::HRESULT CKoruInternalProxy::KickOnError() {
    return Forward([](_IKoruInternal* object) { return object->KickOnError(); });
}

platform::HRESULT CKoruInternalProxy::KickOnSendDataReceived() {
    return Forward([](_IKoruInternal* object) { return object->KickOnSendDataReceived(); });
}

platform::HRESULT CKoruInternalProxy::KickOnRcvB2B() {
    return Forward([](_IKoruInternal* object) { return object->KickOnRcvB2B(); });
}

platform::HRESULT RegisterKoruInternalProxy() {
    return platform::RegisterInterfaceProxy(IID__IKoruInternal, &platform::CreateProxy<CKoruInternalProxy>);
}
