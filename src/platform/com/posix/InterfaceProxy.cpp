/*
 * Keeps a process-wide table from interface IDs to the factories that build their proxies. It
 * starts with IDispatch; registration adds or replaces entries and lookup searches them one by
 * one, both under the same mutex.
 */
#include "platform/com/InterfaceProxy.h"

#include <mutex>
#include <vector>

#include "platform/com/posix/DispatchProxy.h"

namespace platform {
namespace {

struct ProxyEntry {
    IID iid;
    ProxyFactory factory;
};

std::mutex& ProxyLock() {
    static std::mutex lock;
    return lock;
}

// Never destroyed, so a thread that marshals while the process exits finds it.
std::vector<ProxyEntry>& Proxies() {
    static auto* proxies = new std::vector<ProxyEntry>{{IID_IDispatch, &CreateProxy<CDispatchProxy>}};
    return *proxies;
}

}  // namespace

HRESULT RegisterInterfaceProxy(REFIID iid, ProxyFactory factory) {
    if (factory == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(ProxyLock());
    for (ProxyEntry& entry : Proxies()) {
        if (IsEqualIID(entry.iid, iid)) {
            // Registering an ID again replaces its factory, so the table holds one entry per ID.
            entry.factory = factory;
            return S_OK;
        }
    }
    Proxies().push_back(ProxyEntry{iid, factory});
    return S_OK;
}

ProxyFactory FindInterfaceProxy(REFIID iid) {
    std::lock_guard<std::mutex> lock(ProxyLock());
    for (const ProxyEntry& entry : Proxies()) {
        if (IsEqualIID(entry.iid, iid)) return entry.factory;
    }
    // Marshalling and unmarshalling turn this null into E_NOINTERFACE.
    return nullptr;
}

}  // namespace platform
