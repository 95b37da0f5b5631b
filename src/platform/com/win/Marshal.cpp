#include "platform/com/Marshal.h"

#include "platform/com/win/Ole.h"

namespace platform {

// The system's marshaller carries the interface: for _IKoruInternal the type-library
// marshaller, from the type library the module registers.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** stream) {
    if (stream == nullptr) return E_POINTER;
    return ::CoMarshalInterThreadInterfaceInStream(ToSystem(iid), ToSystem(object),
                                                   reinterpret_cast<::IStream**>(stream));
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** object) {
    return ::CoGetInterfaceAndReleaseStream(reinterpret_cast<::IStream*>(stream), ToSystem(iid), object);
}

}  // namespace platform
