#include "control/Registration.h"

#include <mutex>
#include <new>

#include "control/IKoruCtrl.h"
#include "control/KoruCtrl.h"
#include "controller/KoruInternalProxy.h"
#include "platform/com/ClassRegistry.h"

using namespace platform;

namespace {

// One factory for the process; it is never destroyed, so its reference count is nominal.
class CKoruCtrlFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* control = new (std::nothrow) CKoruCtrl();
        if (control == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = control->QueryInterface(iid, object);
        control->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

CKoruCtrlFactory factory;
std::mutex registrationLock;
DWORD classCookie = 0;

}  // namespace

HRESULT DllRegisterServer() {
    std::lock_guard<std::mutex> lock(registrationLock);
    if (classCookie != 0) return S_OK;
    HRESULT hr = RegisterKoruInternalProxy();
    if (SUCCEEDED(hr)) hr = RegisterProgID(OLESTR("KORU.KoruCtrl.1"), CLSID_KoruCtrl);
    if (SUCCEEDED(hr)) hr = RegisterVersionIndependentProgID(OLESTR("KORU.KoruCtrl"), OLESTR("KORU.KoruCtrl.1"));
    if (SUCCEEDED(hr)) {
        hr = CoRegisterClassObject(CLSID_KoruCtrl, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &classCookie);
    }
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT DllUnregisterServer() {
    std::lock_guard<std::mutex> lock(registrationLock);
    UnregisterProgID(OLESTR("KORU.KoruCtrl"));
    UnregisterProgID(OLESTR("KORU.KoruCtrl.1"));
    if (classCookie == 0) return S_FALSE;
    const HRESULT hr = CoRevokeClassObject(classCookie);
    classCookie = 0;
    return hr;
}
