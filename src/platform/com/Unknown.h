// IUnknown, the root of every object interface: reference counting and the question for
// another interface by its identifier. Whether an object may be called from several
// threads is the object's own affair; the apartment layer (Apartment.h, Marshal.h) is how
// a thread reaches an object that lives on another thread.
#pragma once

#include "platform/com/ComTypes.h"

namespace platform {

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
    // On success `*object` holds the asked-for interface with one reference added; on
    // failure it is null and the result is E_NOINTERFACE (E_POINTER for a null `object`).
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};

}  // namespace platform
