/*
 * Hands the layer's VARIANT calls to the system's functions by casting pointers, which holds only
 * while both types share a layout, so the assertions stop the build when size, alignment or value
 * offset differ.
 */
#include "platform/com/Variant.h"

#include <cstddef>

#include "platform/com/win/Ole.h"

static_assert(sizeof(platform::VARIANT) == sizeof(::VARIANT));
static_assert(alignof(platform::VARIANT) == alignof(::VARIANT));
static_assert(offsetof(platform::VARIANT, lVal) == offsetof(::VARIANT, lVal));

namespace platform {

void VariantInit(VARIANT* variant) { ::VariantInit(ToSystem(variant)); }

HRESULT VariantClear(VARIANT* variant) { return ::VariantClear(ToSystem(variant)); }

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
    return ::VariantCopy(ToSystem(destination), const_cast<::VARIANT*>(ToSystem(source)));
}

}  // namespace platform
