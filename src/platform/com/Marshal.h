// Handing an interface pointer from the thread that owns the object to another thread.
// The owner marshals it into a stream; the other thread takes it out once and gets a
// proxy. Each call through the proxy is queued to the owning apartment and the calling
// thread sleeps until the owning thread has pumped and run it (a calling thread that owns
// a single-threaded apartment itself keeps running its own queue meanwhile). A call that
// reaches an apartment that has ended returns RPC_E_DISCONNECTED.
#pragma once

#include "platform/com/Unknown.h"

namespace platform {

inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A stream that carries one marshalled interface. Releasing a stream that was never read
// gives up the reference it holds on the object.
struct IStream : IUnknown {
protected:
    ~IStream() = default;
};

// Called by the owning thread. Holds a reference to `object`'s `iid` interface in the
// stream. E_INVALIDARG / E_POINTER for null arguments, CO_E_NOTINITIALIZED outside an
// apartment, E_NOINTERFACE when the object lacks `iid` or no proxy is known for it (see
// InterfaceProxy.h). An object of the multithreaded apartment is handed over as itself.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** stream);

// Called by the receiving thread, which must have joined an apartment. Always releases
// the stream. `iid` is the marshalled interface or IID_IUnknown; the owning thread itself
// gets the object back directly, every other thread a proxy. RPC_E_DISCONNECTED when the
// owning apartment has already ended.
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** object);

}  // namespace platform
