// Creating objects by class identifier or ProgID. A module registers a class factory per
// class (CoRegisterClassObject) and its ProgIDs, once at start-up, as its registration
// would on Windows; programs then call CLSIDFromProgID and CoCreateInstance. The tables are
// process-wide and thread-safe; the object is created on the calling thread, which must
// have joined an apartment.
#pragma once

#include <cstddef>

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"

namespace platform {

inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000,
                                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Registers `factory` (it must answer IClassFactory; a reference is kept) for `clsid`.
// `*cookie` is for CoRevokeClassObject. A class registered twice uses the later factory
// until that one is revoked.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie);
// E_INVALIDARG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD cookie);

// The factory's `iid` interface; REGDB_E_CLASSNOTREG for a class not registered in an
// in-process context.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** object);
// Asks the class's factory for a new object; CO_E_NOTINITIALIZED outside an apartment.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

// Registers a versioned ProgID ("KORU.KoruCtrl.1") for `clsid`.
HRESULT RegisterProgID(LPCOLESTR progId, REFCLSID clsid);
// Registers a version-independent ProgID ("KORU.KoruCtrl") whose current version is the
// versioned ProgID `currentProgId`; it resolves through that one.
HRESULT RegisterVersionIndependentProgID(LPCOLESTR progId, LPCOLESTR currentProgId);
// Removes a ProgID of either kind; S_FALSE when it was not registered.
HRESULT UnregisterProgID(LPCOLESTR progId);

// One entry of a server's registration below HKEY_CLASSES_ROOT. In the texts "%MODULE%"
// stands for the module's path, "%CLSID%" and "%LIBID%" for the identifiers in registry form.
struct RegistryEntry {
    const char* key;        // below HKEY_CLASSES_ROOT
    const char* valueName;  // nullptr for the key's default value
    const char* value;      // nullptr for a key without a value
};

// Where a registration goes on Windows: the machine's classes (HKEY_CLASSES_ROOT, which
// needs administrator rights), or the user's (HKEY_CURRENT_USER\Software\Classes), which
// the system merges into the classes of that user's processes. Here both are the process's
// own tables.
enum class RegistryScope { Machine, User };

// Makes a server's class creatable. On Windows the entries are written to the registry and
// the module's type library (resource 1) is registered; the system then loads the module and
// asks its DllGetClassObject for `factory`. Here there is no system registry: the factory is
// registered with CoRegisterClassObject (`*cookie`) and the ProgIDs the entries name (the
// "<ProgID>\\CLSID" and "<ProgID>\\CurVer" keys) are entered into the process's ProgID table.
HRESULT RegisterServer(REFCLSID clsid, IClassFactory* factory, const RegistryEntry* entries, std::size_t count,
                       const char* clsidText, const char* libidText, DWORD* cookie,
                       RegistryScope scope = RegistryScope::Machine);
// Undoes RegisterServer: the keys and the type library on Windows, here the ProgIDs and the
// factory registered under `cookie`.
HRESULT UnregisterServer(const RegistryEntry* entries, std::size_t count, const char* clsidText,
                         const char* libidText, REFGUID libid, DWORD cookie,
                         RegistryScope scope = RegistryScope::Machine);

// Counts the module's live objects and server locks, for DllCanUnloadNow.
void LockModule();
void UnlockModule();
LONG ModuleLockCount();

// Resolves a ProgID, ignoring the case of ASCII letters as the registry does:
// CO_E_CLASSSTRING for an unknown one, E_INVALIDARG for null arguments.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);

}  // namespace platform
