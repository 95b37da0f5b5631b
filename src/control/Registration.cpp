/*
 * Registers the control's class and serves the factory that creates it. The exported entry points
 * at the end are thin: the registering ones choose a scope and go through Register or Unregister,
 * which share one lock, cookie and flag, while DllGetClassObject hands out the single static
 * factory. That factory builds a control for each CreateInstance call, and LockServer moves the
 * module lock count that DllCanUnloadNow reads.
 */
#include "control/Registration.h"

#include <cctype>
#include <mutex>
#include <new>
#include <string>

#include "control/IKoruCtrl.h"
#include "control/KoruCtrl.h"
#include "control/RegistrationTable.h"
#include "controller/KoruInternalProxy.h"
#include "platform/com/ClassRegistry.h"

using namespace platform;

namespace {

constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

// One factory for the process; it is never destroyed, so its reference count is nominal.
// LockServer keeps the module loaded, as DllCanUnloadNow reports.
class CKoruCtrlFactory final : public IClassFactory {
public:
    // Hands out the static factory without calling AddRef, as no count decides its lifetime.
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
        // Gives up the creating reference. After a successful QueryInterface the caller's
        // reference keeps the control alive; after a refused iid nothing else holds it.
        control->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            LockModule();
        } else {
            UnlockModule();
        }
        return S_OK;
    }
};

CKoruCtrlFactory factory;
std::mutex registrationLock;
DWORD classCookie = 0;
bool registered = false;

HRESULT Register(RegistryScope scope) {
    std::lock_guard<std::mutex> lock(registrationLock);
    // The flag records no scope: after one success, further calls write nothing until Unregister
    // clears it.
    if (registered) return S_OK;
    HRESULT hr = RegisterKoruInternalProxy();
    if (SUCCEEDED(hr)) {
        hr = RegisterServer(CLSID_KoruCtrl, &factory, KORU_CTRL_REGISTRATION, KORU_CTRL_REGISTRATION_COUNT,
                            KORU_CTRL_CLSID_TEXT, KORU_LIBID_TEXT, &classCookie, scope);
    }
    registered = SUCCEEDED(hr);
    // Turns any success code into S_OK; a failure passes through and leaves the flag false, so the
    // next call tries again.
    return registered ? S_OK : hr;
}

HRESULT Unregister(RegistryScope scope) {
    std::lock_guard<std::mutex> lock(registrationLock);
    // Runs even when the flag is false, because the flag covers this process only and registry
    // entries can outlast the process that wrote them.
    const HRESULT hr = UnregisterServer(KORU_CTRL_REGISTRATION, KORU_CTRL_REGISTRATION_COUNT, KORU_CTRL_CLSID_TEXT,
                                        KORU_LIBID_TEXT, LIBID_KORULib, classCookie, scope);
    classCookie = 0;
    registered = false;
    return hr;
}

// The scope a DllInstall command line names, ASCII letters in either case; false for a
// command line that names none.
bool ScopeOf(LPCOLESTR commandLine, RegistryScope& scope) {
    std::string text;
    for (LPCOLESTR c = commandLine; c != nullptr && *c != 0; ++c) {
        // Tested before narrowing: 0x0175 cut to one byte would be 0x75, a plain "u". The size
        // test ends the scan at the eighteenth character.
        if (*c > 0x7F || text.size() > 16) return false;
        text += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    // A null command line skips the loop and arrives here as empty text.
    if (text.empty() || text == "machine") {
        scope = RegistryScope::Machine;
    } else if (text == "user") {
        scope = RegistryScope::User;
    } else {
        return false;
    }
    return true;
}

}  // namespace

HRESULT STDMETHODCALLTYPE DllRegisterServer() { return Register(RegistryScope::Machine); }

HRESULT STDMETHODCALLTYPE DllUnregisterServer() { return Unregister(RegistryScope::Machine); }

HRESULT STDMETHODCALLTYPE DllInstall(BOOL install, LPCOLESTR commandLine) {
    RegistryScope scope = RegistryScope::Machine;
    if (!ScopeOf(commandLine, scope)) return E_INVALIDARG;
    return install ? Register(scope) : Unregister(scope);
}

HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_KoruCtrl)) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
