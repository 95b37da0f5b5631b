/*
 * Reads a number or a string out of a variant by its type tag, and leaves the output untouched
 * when it returns false.
 */
#include "control/VariantArguments.h"

using namespace platform;

namespace VariantArguments {

bool TypeNumber(const VARIANT& value, std::int32_t* number) {
    switch (value.vt) {
    // bVal is unsigned, so a VT_I1 holding -1 comes out as 255.
    case VT_I1:
    case VT_UI1:
        *number = value.bVal;
        return true;
    case VT_BYREF | VT_I1:
    case VT_BYREF | VT_UI1:
        if (value.pbVal == nullptr) return false;
        *number = *value.pbVal;
        return true;
    case VT_I2:
    case VT_UI2:
        *number = value.uiVal;
        return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        *number = value.lVal;
        return true;
    default:
        return false;
    }
}

bool Text(const VARIANT& value, BSTR* text) {
    if (value.vt == VT_BSTR) {
        *text = value.bstrVal;
        return true;
    }
    // The pointer is handed out as it is, so the string still belongs to the variant.
    if (value.vt == (VT_BYREF | VT_BSTR) && value.pbstrVal != nullptr && *value.pbstrVal != nullptr) {
        *text = *value.pbstrVal;
        return true;
    }
    return false;
}

}  // namespace VariantArguments
