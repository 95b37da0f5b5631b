#include "platform/com/InterfaceProxy.h"

namespace platform {

// The system's marshaller makes the proxies on Windows, from the registered type library,
// so this layer keeps no proxy of its own.
HRESULT RegisterInterfaceProxy(REFIID, ProxyFactory factory) { return factory != nullptr ? S_OK : E_INVALIDARG; }

ProxyFactory FindInterfaceProxy(REFIID) { return nullptr; }

}  // namespace platform
