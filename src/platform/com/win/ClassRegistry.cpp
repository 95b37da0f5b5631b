#include "platform/com/ClassRegistry.h"

#include <string>

#include "platform/com/win/Module.h"
#include "platform/com/win/Ole.h"

// oleaut32 exports these (from Windows Vista on) and the import library has them, but the
// tool chain's oleauto.h does not declare them.
extern "C" {
WINOLEAUTAPI RegisterTypeLibForUser(::ITypeLib* library, ::OLECHAR* path, ::OLECHAR* helpFolder);
WINOLEAUTAPI UnRegisterTypeLibForUser(REFGUID libid, ::WORD major, ::WORD minor, ::LCID locale, ::SYSKIND kind);
}

namespace platform {
namespace {

// The entry's text with "%MODULE%", "%CLSID%" and "%LIBID%" replaced.
std::wstring Expand(const char* text, const std::wstring& module, const char* clsidText, const char* libidText) {
    std::string narrow = text;
    std::wstring out;
    // Copies left to right and steps over each placeholder, so inserted text is not scanned again.
    // With clsidText "{A}", the text "CLSID\%CLSID%" becomes "CLSID\{A}". An unknown placeholder
    // is copied as it stands.
    for (std::size_t i = 0; i < narrow.size();) {
        if (narrow.compare(i, 8, "%MODULE%") == 0) {
            out += module;
            i += 8;
        } else if (narrow.compare(i, 7, "%CLSID%") == 0) {
            for (const char* p = clsidText; *p != '\0'; ++p) out += static_cast<wchar_t>(*p);
            i += 7;
        } else if (narrow.compare(i, 7, "%LIBID%") == 0) {
            for (const char* p = libidText; *p != '\0'; ++p) out += static_cast<wchar_t>(*p);
            i += 7;
        } else {
            // Going through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not
            // 0xFFE9.
            out += static_cast<wchar_t>(static_cast<unsigned char>(narrow[i++]));
        }
    }
    return out;
}

// For example, ERROR_ACCESS_DENIED, which is 5, becomes 0x80070005.
HRESULT FromWin32Error(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

// The classes key of a scope, opened (or created) for the caller, who closes it with
// CloseClassesRoot; null when the user's key cannot be had.
::HKEY OpenClassesRoot(RegistryScope scope) {
    if (scope == RegistryScope::Machine) return HKEY_CLASSES_ROOT;
    ::HKEY classes = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classes,
                          nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return classes;
}

void CloseClassesRoot(::HKEY root) {
    if (root != nullptr && root != HKEY_CLASSES_ROOT) ::RegCloseKey(root);
}

void DeleteTree(::HKEY root, const std::wstring& key) {
    ::RegDeleteTreeW(root, key.c_str());
    ::RegDeleteKeyW(root, key.c_str());
}

// The type library entries of the two bitnesses, and the registry view of the other one.
constexpr bool SIXTY_FOUR_BIT = sizeof(void*) == 8;
constexpr ::SYSKIND OWN_SYSKIND = SIXTY_FOUR_BIT ? SYS_WIN64 : SYS_WIN32;
constexpr ::SYSKIND OTHER_SYSKIND = SIXTY_FOUR_BIT ? SYS_WIN32 : SYS_WIN64;
constexpr ::REGSAM OTHER_VIEW = SIXTY_FOUR_BIT ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

std::wstring TypeLibraryEntry(const std::wstring& module, const char* clsidText, const char* libidText,
                              ::SYSKIND kind) {
    return Expand(kind == SYS_WIN64 ? "TypeLib\\%LIBID%\\1.0\\0\\win64" : "TypeLib\\%LIBID%\\1.0\\0\\win32", module,
                  clsidText, libidText);
}

bool KeyExists(::HKEY root, const std::wstring& key, ::REGSAM view) {
    ::HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return false;
    ::RegCloseKey(opened);
    return true;
}

// True when the module of the other bitness has its class or its type library entry. On
// 32-bit Windows there is one view, which the caller has emptied of its own class first.
bool OtherBitnessRegistered(::HKEY root, const std::wstring& module, const char* clsidText, const char* libidText) {
    return KeyExists(root, Expand("CLSID\\%CLSID%\\InprocServer32", module, clsidText, libidText), OTHER_VIEW) ||
           KeyExists(root, TypeLibraryEntry(module, clsidText, libidText, OTHER_SYSKIND), 0);
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie) {
    if (cookie == nullptr) return E_POINTER;
    ::DWORD issued = 0;
    // issued starts at 0, so the caller's cookie is 0 if the system fails without issuing one.
    const HRESULT hr = ::CoRegisterClassObject(ToSystem(clsid), ToSystem(factory), context, flags, &issued);
    *cookie = issued;
    return hr;
}

HRESULT CoRevokeClassObject(DWORD cookie) { return ::CoRevokeClassObject(cookie); }

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** object) {
    return ::CoGetClassObject(ToSystem(clsid), context, static_cast<::COSERVERINFO*>(serverInfo), ToSystem(iid),
                              object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    return ::CoCreateInstance(ToSystem(clsid), ToSystem(outer), context, ToSystem(iid), object);
}

// A ProgID on Windows is a registry key; the module's RegisterServer writes them from its
// table, and these write the same keys for a program that names a ProgID of its own.
HRESULT RegisterProgID(LPCOLESTR progId, REFCLSID clsid) {
    if (progId == nullptr || *progId == 0) return E_INVALIDARG;
    ::LPOLESTR text = nullptr;
    if (FAILED(::StringFromCLSID(ToSystem(clsid), &text))) return E_OUTOFMEMORY;
    const std::wstring key = std::wstring(reinterpret_cast<const wchar_t*>(progId)) + L"\\CLSID";
    // REG_SZ sizes are in bytes and include the terminator: a CLSID text of 38 characters takes 39
    // * 2 = 78.
    const LONG error = ::RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, text,
                                         static_cast<::DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
    ::CoTaskMemFree(text);
    return FromWin32Error(error);
}

HRESULT RegisterVersionIndependentProgID(LPCOLESTR progId, LPCOLESTR currentProgId) {
    if (progId == nullptr || *progId == 0 || currentProgId == nullptr || *currentProgId == 0) return E_INVALIDARG;
    CLSID clsid{};
    // The current ProgID must already be registered, because its CLSID is looked up and written
    // under the version-independent name too. That write comes first, so a failure at CurVer
    // leaves the CLSID key behind.
    HRESULT hr = CLSIDFromProgID(currentProgId, &clsid);
    if (SUCCEEDED(hr)) hr = RegisterProgID(progId, clsid);
    if (FAILED(hr)) return hr;
    const std::wstring key = std::wstring(reinterpret_cast<const wchar_t*>(progId)) + L"\\CurVer";
    const wchar_t* current = reinterpret_cast<const wchar_t*>(currentProgId);
    return FromWin32Error(::RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, current,
                                            static_cast<::DWORD>((std::wcslen(current) + 1) * sizeof(wchar_t))));
}

HRESULT UnregisterProgID(LPCOLESTR progId) {
    if (progId == nullptr) return E_INVALIDARG;
    const LONG error = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, reinterpret_cast<const wchar_t*>(progId));
    // A missing key is reported as S_FALSE, which still passes SUCCEEDED.
    if (error == ERROR_FILE_NOT_FOUND) return S_FALSE;
    // The result is ignored, as the tree delete may already have removed the key itself.
    if (error == ERROR_SUCCESS) ::RegDeleteKeyW(HKEY_CLASSES_ROOT, reinterpret_cast<const wchar_t*>(progId));
    return FromWin32Error(error);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
    return ::CLSIDFromProgID(ToSystem(progId), reinterpret_cast<::CLSID*>(clsid));
}

HRESULT RegisterServer(REFCLSID, IClassFactory* factory, const RegistryEntry* entries, std::size_t count,
                       const char* clsidText, const char* libidText, DWORD* cookie, RegistryScope scope) {
    if (entries == nullptr || factory == nullptr || cookie == nullptr) return E_INVALIDARG;
    *cookie = 0;
    const std::wstring module = ModulePath();
    if (module.empty()) return E_UNEXPECTED;
    ::HKEY root = OpenClassesRoot(scope);
    if (root == nullptr) return E_ACCESSDENIED;
    LONG error = ERROR_SUCCESS;
    for (std::size_t i = 0; i < count && error == ERROR_SUCCESS; ++i) {
        const RegistryEntry& entry = entries[i];
        const std::wstring key = Expand(entry.key, module, clsidText, libidText);
        ::HKEY opened = nullptr;
        error = ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
        if (error == ERROR_SUCCESS && entry.value != nullptr) {
            const std::wstring name = entry.valueName != nullptr ? Expand(entry.valueName, module, clsidText, libidText)
                                                                 : std::wstring();
            const std::wstring value = Expand(entry.value, module, clsidText, libidText);
            error = ::RegSetValueExW(opened, entry.valueName != nullptr ? name.c_str() : nullptr, 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<::DWORD>((value.size() + 1) * sizeof(wchar_t)));
        }
        if (opened != nullptr) ::RegCloseKey(opened);
    }
    CloseClassesRoot(root);
    if (error != ERROR_SUCCESS) return FromWin32Error(error);
    // Registering the type library is what lets the system's marshaller carry the
    // [oleautomation] interfaces between apartments.
    ::ITypeLib* library = nullptr;
    HRESULT hr = ::LoadTypeLibEx(module.c_str(), scope == RegistryScope::User ? REGKIND_NONE : REGKIND_REGISTER,
                                 &library);
    if (SUCCEEDED(hr) && scope == RegistryScope::User) {
        hr = ::RegisterTypeLibForUser(library, const_cast<wchar_t*>(module.c_str()), nullptr);
    }
    if (library != nullptr) library->Release();
    return hr;
}

// On 64-bit Windows each bitness has its own view of the CLSID and Interface keys, while
// the ProgIDs and the TypeLib key are one for both. So a module takes away its own class
// entry and its own type library entry, and the keys both bitnesses share only when the
// other bitness is not registered too.
HRESULT UnregisterServer(const RegistryEntry* entries, std::size_t count, const char* clsidText,
                         const char* libidText, REFGUID libid, DWORD, RegistryScope scope) {
    if (entries == nullptr) return E_INVALIDARG;
    ::HKEY root = OpenClassesRoot(scope);
    if (root == nullptr) return E_ACCESSDENIED;
    const std::wstring module = ModulePath();
    DeleteTree(root, Expand("CLSID\\%CLSID%", module, clsidText, libidText));
    if (OtherBitnessRegistered(root, module, clsidText, libidText)) {
        ::RegDeleteKeyW(root, TypeLibraryEntry(module, clsidText, libidText, OWN_SYSKIND).c_str());
        CloseClassesRoot(root);
        return S_OK;
    }
    if (scope == RegistryScope::User) {
        ::UnRegisterTypeLibForUser(ToSystem(libid), 1, 0, LOCALE_NEUTRAL, OWN_SYSKIND);
    } else {
        ::UnRegisterTypeLib(ToSystem(libid), 1, 0, LOCALE_NEUTRAL, OWN_SYSKIND);
    }
    // The deepest keys first, so that every parent is empty when its turn comes; a tree
    // delete takes away what the type library registration left below a key.
    for (std::size_t i = count; i-- > 0;) DeleteTree(root, Expand(entries[i].key, module, clsidText, libidText));
    DeleteTree(root, Expand("TypeLib\\%LIBID%", module, clsidText, libidText));
    CloseClassesRoot(root);
    return S_OK;
}

}  // namespace platform
