/*
 * Keeps two process-wide tables in memory behind one mutex: class factories by CLSID, and ProgIDs
 * that resolve to a CLSID. Registering a class adds a reference to its factory and issues a
 * cookie, and revoking that cookie gives the reference up. Creating an object looks up the
 * factory, asks it for IClassFactory and lets it build the instance outside the lock.
 * RegisterServer and UnregisterServer fill and empty both tables from a module's list of registry
 * keys, without touching any registry on disk.
 */
#include "platform/com/ClassRegistry.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/posix/ApartmentQueue.h"

namespace platform {
namespace {

// `factory` carries one reference, taken at registration and released by whoever removes the
// entry.
struct ClassEntry {
    DWORD cookie;
    CLSID clsid;
    IUnknown* factory;
};

// An empty `currentName` marks a direct entry whose `clsid` counts; otherwise `clsid` is
// CLSID_NULL and the lookup goes on with `currentName`.
struct ProgIdEntry {
    std::u16string name;         // folded to lower case
    CLSID clsid;
    std::u16string currentName;  // set for a version-independent ProgID
};

struct Tables {
    std::mutex lock;  // guards both tables; no call leaves the registry while it is held
    std::vector<ClassEntry> classes;
    std::vector<ProgIdEntry> progIds;
    // Starts at 1 so that 0 can mean "nothing registered", which UnregisterServer relies on.
    DWORD nextCookie = 1;
};

// Never destroyed, so a thread that creates or revokes a class while the process exits
// finds it.
Tables& Registry() {
    static auto* tables = new Tables;
    return *tables;
}

// Folds A to Z only, so "Shop.Till" and "SHOP.TILL" are one name, while letters outside ASCII must
// match exactly. `text` must not be null.
std::u16string Fold(LPCOLESTR text) {
    std::u16string folded;
    for (; *text != 0; ++text) {
        const OLECHAR c = *text;
        folded.push_back(c >= u'A' && c <= u'Z' ? static_cast<OLECHAR>(c + (u'a' - u'A')) : c);
    }
    return folded;
}

// The pointer leads into the vector: use it only under the lock and before the next insertion or
// removal.
ProgIdEntry* FindLocked(Tables& tables, const std::u16string& name) {
    for (ProgIdEntry& entry : tables.progIds) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// Replaces an entry of the same name, so a name occurs at most once and UnregisterProgID may stop
// at its first match.
void StoreLocked(Tables& tables, ProgIdEntry entry) {
    if (ProgIdEntry* existing = FindLocked(tables, entry.name)) {
        *existing = std::move(entry);
        return;
    }
    tables.progIds.push_back(std::move(entry));
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD, DWORD* cookie) {
    if (cookie == nullptr) return E_POINTER;
    *cookie = 0;
    if (factory == nullptr || (context & CLSCTX_INPROC_SERVER) == 0) return E_INVALIDARG;
    factory->AddRef();
    Tables& tables = Registry();
    std::lock_guard<std::mutex> lock(tables.lock);
    const DWORD issued = tables.nextCookie++;
    // A CLSID may be registered more than once; each registration has its own entry, reference and
    // cookie.
    tables.classes.push_back(ClassEntry{issued, clsid, factory});
    *cookie = issued;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    IUnknown* revoked = nullptr;
    {
        Tables& tables = Registry();
        std::lock_guard<std::mutex> lock(tables.lock);
        for (auto it = tables.classes.begin(); it != tables.classes.end(); ++it) {
            if (it->cookie == cookie) {
                revoked = it->factory;
                tables.classes.erase(it);
                break;
            }
        }
    }
    if (revoked == nullptr) return E_INVALIDARG;
    // Released after the lock is gone, because the last Release may run the factory's destructor,
    // and one that called back into this registry would deadlock on the non-recursive mutex.
    revoked->Release();
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if ((context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) return REGDB_E_CLASSNOTREG;
    IUnknown* factory = nullptr;
    {
        Tables& tables = Registry();
        std::lock_guard<std::mutex> lock(tables.lock);
        // Newest first: if cookies 1 and 2 share a CLSID, 2 answers, and revoking 2 brings 1 back.
        for (auto it = tables.classes.rbegin(); it != tables.classes.rend(); ++it) {
            if (IsEqualCLSID(it->clsid, clsid)) {
                factory = it->factory;
                // Taken under the lock, so a revoke on another thread cannot drop the last
                // reference before QueryInterface below.
                factory->AddRef();
                break;
            }
        }
    }
    if (factory == nullptr) return REGDB_E_CLASSNOTREG;
    const HRESULT asked = factory->QueryInterface(iid, object);
    factory->Release();
    return asked;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Only creation demands that the thread has joined an apartment; CoGetClassObject itself does
    // not check.
    if (!IsCurrentThreadInitialized()) return CO_E_NOTINITIALIZED;
    IClassFactory* factory = nullptr;
    const HRESULT found = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(found)) return found;
    const HRESULT created = factory->CreateInstance(outer, iid, object);
    factory->Release();
    return created;
}

HRESULT RegisterProgID(LPCOLESTR progId, REFCLSID clsid) {
    if (progId == nullptr || *progId == 0) return E_INVALIDARG;
    Tables& tables = Registry();
    std::lock_guard<std::mutex> lock(tables.lock);
    StoreLocked(tables, ProgIdEntry{Fold(progId), clsid, std::u16string()});
    return S_OK;
}

// The current ProgID need not exist yet, since it is resolved at each lookup; registering again
// with another one redirects the name.
HRESULT RegisterVersionIndependentProgID(LPCOLESTR progId, LPCOLESTR currentProgId) {
    if (progId == nullptr || *progId == 0 || currentProgId == nullptr || *currentProgId == 0) return E_INVALIDARG;
    ProgIdEntry entry{Fold(progId), CLSID_NULL, Fold(currentProgId)};
    // Compared after folding, so a name that differs from its target only in case is refused as
    // pointing to itself.
    if (entry.name == entry.currentName) return E_INVALIDARG;
    Tables& tables = Registry();
    std::lock_guard<std::mutex> lock(tables.lock);
    StoreLocked(tables, std::move(entry));
    return S_OK;
}

// S_FALSE for an unknown name. Version-independent names that point to a removed one stay, and
// resolve to CO_E_CLASSSTRING until it is registered again.
HRESULT UnregisterProgID(LPCOLESTR progId) {
    if (progId == nullptr) return E_INVALIDARG;
    const std::u16string name = Fold(progId);
    Tables& tables = Registry();
    std::lock_guard<std::mutex> lock(tables.lock);
    for (auto it = tables.progIds.begin(); it != tables.progIds.end(); ++it) {
        if (it->name == name) {
            tables.progIds.erase(it);
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
    *clsid = CLSID_NULL;
    std::u16string name = Fold(progId);
    Tables& tables = Registry();
    std::lock_guard<std::mutex> lock(tables.lock);
    // A version-independent ProgID names a versioned one; a short chain ends any loop.
    for (int hop = 0; hop < 4; ++hop) {
        // Four lookups allow three redirections: with A to B to C to D, hop 3 finds D and returns
        // its CLSID, while one more link would fail.
        const ProgIdEntry* entry = FindLocked(tables, name);
        if (entry == nullptr) return CO_E_CLASSSTRING;
        if (entry->currentName.empty()) {
            *clsid = entry->clsid;
            return S_OK;
        }
        name = entry->currentName;
    }
    return CO_E_CLASSSTRING;
}

}  // namespace platform

namespace platform {
namespace {

// The ProgID a "<ProgID>\<leaf>" key names, or an empty text for any other key.
std::u16string ProgIdOfKey(const char* key, const char* leaf) {
    const std::string text = key;
    const std::string suffix = std::string("\\") + leaf;
    // The first backslash must be the one that starts the suffix. "Shop.Till\CLSID" has 15
    // characters and a suffix of 6, so the backslash at 9 fits and "Shop.Till" remains; a deeper
    // key is rejected.
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        text.find('\\') != text.size() - suffix.size()) {
        return std::u16string();
    }
    return std::u16string(text.begin(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()));
}

// Widens each char without decoding, so it suits ASCII text only.
std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

}  // namespace

HRESULT RegisterServer(REFCLSID clsid, IClassFactory* factory, const RegistryEntry* entries, std::size_t count,
                       const char*, const char*, DWORD* cookie, RegistryScope) {
    if (entries == nullptr || factory == nullptr || cookie == nullptr) return E_INVALIDARG;
    for (std::size_t i = 0; i < count; ++i) {
        const RegistryEntry& entry = entries[i];
        // ProgID links are default values, which have a null `valueName`; keys below "CLSID\"
        // describe the class, which is registered from `clsid` instead.
        if (entry.valueName != nullptr || entry.value == nullptr || std::strncmp(entry.key, "CLSID\\", 6) == 0) continue;
        HRESULT hr = S_OK;
        const std::u16string versioned = ProgIdOfKey(entry.key, "CLSID");
        const std::u16string independent = ProgIdOfKey(entry.key, "CurVer");
        if (!versioned.empty()) {
            hr = RegisterProgID(versioned.c_str(), clsid);
        } else if (!independent.empty()) {
            hr = RegisterVersionIndependentProgID(independent.c_str(), Wide(entry.value).c_str());
        }
        if (FAILED(hr)) return hr;
    }
    // The class goes in last, so an entry that fails above returns before any factory reference is
    // taken.
    return CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

HRESULT UnregisterServer(const RegistryEntry* entries, std::size_t count, const char*, const char*, REFGUID,
                         DWORD cookie, RegistryScope) {
    if (entries == nullptr) return E_INVALIDARG;
    for (std::size_t i = 0; i < count; ++i) {
        // Tries both endings on each entry. A name that is already gone only yields S_FALSE, which
        // is ignored, so repeated keys do no harm.
        for (const char* leaf : {"CLSID", "CurVer"}) {
            const std::u16string progId = ProgIdOfKey(entries[i].key, leaf);
            if (!progId.empty()) UnregisterProgID(progId.c_str());
        }
    }
    return cookie != 0 ? CoRevokeClassObject(cookie) : S_FALSE;
}

}  // namespace platform
