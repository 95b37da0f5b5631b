/*
 * Manages the resources behind a VARIANT: strings are freed and duplicated, interface pointers
 * released and add-referenced, and the remaining supported types copied as plain values. The vt
 * field decides all of it, so a variant must be initialised before it is cleared or used as the
 * destination of a copy.
 */
#include "platform/com/Variant.h"

#include "platform/com/Dispatch.h"

namespace platform {
namespace {

bool HoldsNoResource(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_BOOL:
        case VT_ERROR:
            return true;
        default:
            return false;
    }
}

bool IsKnown(VARTYPE vt) {
    // A by-reference variant only points at data held elsewhere. The exact vt comparisons in
    // VariantClear and VariantCopy do not match it, so the pointer is reset or copied and its
    // target left alone.
    if ((vt & VT_BYREF) != 0) return true;
    return HoldsNoResource(vt) || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

}  // namespace

void VariantInit(VARIANT* variant) {
    if (variant == nullptr) return;
    variant->vt = VT_EMPTY;
    variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
    variant->byref = nullptr;
}

HRESULT VariantClear(VARIANT* variant) {
    if (variant == nullptr) return E_INVALIDARG;
    if (!IsKnown(variant->vt)) return DISP_E_BADVARTYPE;
    if (variant->vt == VT_BSTR) {
        SysFreeString(variant->bstrVal);
    } else if (variant->vt == VT_UNKNOWN && variant->punkVal != nullptr) {
        variant->punkVal->Release();
    } else if (variant->vt == VT_DISPATCH && variant->pdispVal != nullptr) {
        variant->pdispVal->Release();
    }
    VariantInit(variant);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
    if (destination == nullptr || source == nullptr) return E_INVALIDARG;
    if (destination == source) return S_OK;
    // Tested before the destination is cleared, so an unsupported source leaves the destination as
    // it was.
    if (!IsKnown(source->vt)) return DISP_E_BADVARTYPE;
    const HRESULT cleared = VariantClear(destination);
    if (FAILED(cleared)) return cleared;
    if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
        // Copying by length keeps embedded null characters. If the allocation fails, the
        // destination is left as VT_EMPTY.
        BSTR copy = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (copy == nullptr) return E_OUTOFMEMORY;
        *destination = *source;
        destination->bstrVal = copy;
        return S_OK;
    }
    *destination = *source;
    if (source->vt == VT_UNKNOWN && source->punkVal != nullptr) source->punkVal->AddRef();
    if (source->vt == VT_DISPATCH && source->pdispVal != nullptr) source->pdispVal->AddRef();
    return S_OK;
}

}  // namespace platform
