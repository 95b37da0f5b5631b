// Self-describing values as dispatch calls pass them: a type tag `vt` and a value of that
// type, by value or by reference. The holder of a variant owns what it holds (a string, an
// interface) and frees it with VariantClear; by-reference values are never owned. A variant
// belongs to one thread at a time.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"

namespace platform {

struct IDispatch;

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;  // with scode DISP_E_PARAMNOTFOUND: an omitted optional argument
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;  // only by reference
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_INT = 22;
constexpr VARTYPE VT_UINT = 23;
constexpr VARTYPE VT_BYREF = 0x4000;
constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;              // VT_I1
        BYTE bVal;              // VT_UI1
        SHORT iVal;             // VT_I2
        USHORT uiVal;           // VT_UI2
        LONG lVal;              // VT_I4
        ULONG ulVal;            // VT_UI4
        INT intVal;             // VT_INT
        UINT uintVal;           // VT_UINT
        VARIANT_BOOL boolVal;   // VT_BOOL
        SCODE scode;            // VT_ERROR
        BSTR bstrVal;           // VT_BSTR
        IUnknown* punkVal;      // VT_UNKNOWN
        IDispatch* pdispVal;    // VT_DISPATCH
        CHAR* pcVal;            // VT_BYREF | VT_I1
        BYTE* pbVal;            // VT_BYREF | VT_UI1
        SHORT* piVal;           // VT_BYREF | VT_I2
        LONG* plVal;            // VT_BYREF | VT_I4
        BSTR* pbstrVal;         // VT_BYREF | VT_BSTR
        VARIANT* pvarVal;       // VT_BYREF | VT_VARIANT
        void* byref;            // any VT_BYREF
        // Not read here, but part of the union on Windows, where they give a variant its
        // width (16 bytes on 32-bit, 24 on 64-bit) and its 8-byte alignment.
        double dblVal;          // VT_R8
        std::int64_t llVal;     // VT_I8
        struct {
            void* pvRecord;
            void* pRecInfo;
        } record;               // VT_RECORD
    };
};
static_assert(sizeof(VARIANT) == (sizeof(void*) == 8 ? 24 : 16), "VARIANT keeps the Windows layout");
using VARIANTARG = VARIANT;


// Makes `variant` VT_EMPTY without looking at what it held.
void VariantInit(VARIANT* variant);
// Frees what `variant` owns and makes it VT_EMPTY. DISP_E_BADVARTYPE for a type this
// layer does not know (the variant is left as it was), E_INVALIDARG for null.
HRESULT VariantClear(VARIANT* variant);
// Clears `destination`, then makes it an owning copy of `source`: strings are duplicated,
// interfaces get a reference, by-reference values copy the reference only.
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);

}  // namespace platform
