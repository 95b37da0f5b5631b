// Late-bound access to IKoruCtrl: GetIDsOfNames and Invoke reach every property and method
// by its DISPID, with the arguments of dispatch calls (last argument first, omitted
// optional arguments as VT_ERROR). Runs on the control's thread like the members it calls.
#include <cstring>

#include "control/KoruCtrl.h"

using namespace platform;

namespace {

using GetLong = HRESULT (STDMETHODCALLTYPE IKoruCtrl::*)(LONG*);
using GetShort = HRESULT (STDMETHODCALLTYPE IKoruCtrl::*)(SHORT*);
using GetText = HRESULT (STDMETHODCALLTYPE IKoruCtrl::*)(BSTR*);
using PutShort = HRESULT (STDMETHODCALLTYPE IKoruCtrl::*)(SHORT);
using PutText = HRESULT (STDMETHODCALLTYPE IKoruCtrl::*)(BSTR);

// One row of the property table. At most one getter and one putter are non-null: which getter it
// is tells InvokeProperty the type to fetch and the VARIANT type to answer with, and a null
// pointer for a direction makes the access fail with DISP_E_MEMBERNOTFOUND. There is no slot for
// putting a LONG, so such a property can only be read.
struct Property {
    DISPID id;
    const char* name;
    GetLong getLong;
    GetShort getShort;
    GetText getText;
    PutShort putShort;
    PutText putText;
};

// Each property's accessors by its type and access, in the order of Property's fields.
#define KORU_ACCESSORS_Long_Get(m) &IKoruCtrl::get_##m, nullptr, nullptr, nullptr, nullptr
// The position of the non-null pointer is what carries the type, so these rows must keep the field
// order of Property. The five pointer types all differ, so a pointer put in the wrong column does
// not compile.
#define KORU_ACCESSORS_Short_Get(m) nullptr, &IKoruCtrl::get_##m, nullptr, nullptr, nullptr
#define KORU_ACCESSORS_Short_Put(m) nullptr, nullptr, nullptr, &IKoruCtrl::put_##m, nullptr
#define KORU_ACCESSORS_Short_GetPut(m) nullptr, &IKoruCtrl::get_##m, nullptr, &IKoruCtrl::put_##m, nullptr
#define KORU_ACCESSORS_Text_Get(m) nullptr, nullptr, &IKoruCtrl::get_##m, nullptr, nullptr
#define KORU_ACCESSORS_Text_Put(m) nullptr, nullptr, nullptr, nullptr, &IKoruCtrl::put_##m
#define KORU_ACCESSORS_Text_GetPut(m) nullptr, nullptr, &IKoruCtrl::get_##m, nullptr, &IKoruCtrl::put_##m

// Built from the KORU_PROPERTIES list: the type and access of each entry are pasted into the name
// of one of the macros above, so Text with GetPut selects KORU_ACCESSORS_Text_GetPut. An entry
// with a combination that has no macro stops the build. #member makes the name callers look up
// identical to the member's own name.
constexpr Property PROPERTIES[] = {
#define KORU_DISPATCH_PROPERTY(dispidName, cName, dispid, member, type, access, note) \
    {dispidName, #member, KORU_ACCESSORS_##type##_##access(member)},
    KORU_PROPERTIES(KORU_DISPATCH_PROPERTY)
#undef KORU_DISPATCH_PROPERTY
};

// Holds only what a name lookup needs. The arguments of the methods differ too much for a pointer
// column, so InvokeMethod selects the call by DISPID, and a method added to the list also needs a
// case there or in FindAmountMethod.
struct Method {
    DISPID id;
    const char* name;
};

constexpr Method METHODS[] = {
#define KORU_DISPATCH_METHOD(dispidName, dispid, member) {dispidName, #member},
    KORU_METHODS(KORU_DISPATCH_METHOD)
#undef KORU_DISPATCH_METHOD
};

// Adding or removing an entry in either list breaks the build here until the count is changed too,
// which is the moment to check that InvokeMethod still covers every method.
static_assert(sizeof PROPERTIES / sizeof PROPERTIES[0] == 48);
static_assert(sizeof METHODS / sizeof METHODS[0] == 20);

// Null means that the DISPID is no property; Invoke then goes on to treat it as a method.
const Property* FindProperty(DISPID id) {
    for (const Property& property : PROPERTIES) {
        if (property.id == id) return &property;
    }
    return nullptr;
}

// Compares without regard to case, as Automation names require, but folds only A to Z: "commport"
// matches "CommPort", other characters must be equal. A shorter given name ends with a zero that
// differs from the letter in the table, so the loop stops there and never reads past either
// terminator.
bool SameName(LPCOLESTR given, const char* name) {
    if (given == nullptr) return false;
    for (;; ++given, ++name) {
        OLECHAR a = *given;
        char b = *name;
        if (a >= u'A' && a <= u'Z') a = static_cast<OLECHAR>(a - u'A' + u'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != static_cast<OLECHAR>(static_cast<unsigned char>(b))) return false;
        if (b == '\0') return true;
    }
}

// The positional arguments of one call, first argument at index 0.
class Arguments {
public:
    explicit Arguments(const DISPPARAMS* params) : m_params(params) {}

    UINT Count() const { return m_params != nullptr ? m_params->cArgs : 0; }

    // Null when the caller passed fewer arguments.
    const VARIANT* At(UINT index) const {
        if (index >= Count()) return nullptr;
        // Dispatch callers store arguments in reverse: with three arguments, index 0 is rgvarg[2]
        // and index 2 is rgvarg[0]. The bounds check above must come first, since Count() - 1 -
        // index is unsigned and would wrap.
        const VARIANT* value = &m_params->rgvarg[Count() - 1 - index];
        // Script hosts often pass a variable as a reference to another VARIANT. One level is
        // followed here, so the readers below see the inner type.
        if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal != nullptr) value = value->pvarVal;
        return value;
    }

    // Accepts integer and boolean variants only; text and floating-point values are answered with
    // DISP_E_TYPEMISMATCH, not converted. A missing argument gives DISP_E_PARAMNOTFOUND, which
    // InvokeMethod later turns into a count error. On failure *out is left as it was.
    HRESULT Long(UINT index, LONG* out) const {
        const VARIANT* value = At(index);
        if (value == nullptr) return DISP_E_PARAMNOTFOUND;
        switch (value->vt) {
        case VT_I1: *out = value->cVal; return S_OK;
        case VT_UI1: *out = value->bVal; return S_OK;
        case VT_I2: *out = value->iVal; return S_OK;
        case VT_UI2: *out = value->uiVal; return S_OK;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        // The unsigned types share their bits with lVal, so a VT_UI4 of 0xFFFFFFFF arrives as -1.
        case VT_UINT: *out = value->lVal; return S_OK;
        case VT_BOOL: *out = value->boolVal != 0 ? -1 : 0; return S_OK;
        // A null reference breaks out of the switch and ends as a type mismatch instead of being
        // dereferenced.
        case VT_BYREF | VT_I2: if (value->piVal == nullptr) break; *out = *value->piVal; return S_OK;
        case VT_BYREF | VT_I4: if (value->plVal == nullptr) break; *out = *value->plVal; return S_OK;
        default: break;
        }
        return DISP_E_TYPEMISMATCH;
    }

    // Reads through Long, so it accepts the same variant types and passes on the same failure
    // codes.
    HRESULT Short(UINT index, SHORT* out) const {
        LONG value = 0;
        const HRESULT hr = Long(index, &value);
        if (FAILED(hr)) return hr;
        *out = static_cast<SHORT>(value);
        return S_OK;
    }

    // The string is borrowed from the caller's argument.
    HRESULT Text(UINT index, BSTR* out) const {
        const VARIANT* value = At(index);
        if (value == nullptr) return DISP_E_PARAMNOTFOUND;
        if (value->vt == VT_BSTR) {
            *out = value->bstrVal;
            return S_OK;
        }
        if (value->vt == (VT_BYREF | VT_BSTR) && value->pbstrVal != nullptr) {
            *out = *value->pbstrVal;
            return S_OK;
        }
        // An empty variant counts as a null BSTR, which by COM convention is the same as an empty
        // string. An omitted optional argument (VT_ERROR) is not accepted here and falls through
        // to the type mismatch.
        if (value->vt == VT_EMPTY) {
            *out = nullptr;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }

    // A variant argument as the method takes it; an omitted one is VT_ERROR.
    VARIANT Optional(UINT index) const {
        // The copy is shallow: a string or array in it still belongs to the caller, so it must not
        // be cleared here. Arguments that the method cannot do without, such as SendData's buffer,
        // are fetched this way too, so their absence reaches the method as VT_ERROR and is not
        // refused here.
        const VARIANT* value = At(index);
        if (value != nullptr) return *value;
        VARIANT missing;
        VariantInit(&missing);
        missing.vt = VT_ERROR;
        missing.scode = DISP_E_PARAMNOTFOUND;
        return missing;
    }

private:
    // Borrowed from the caller of Invoke, so an Arguments object must not outlive that call.
    const DISPPARAMS* m_params;
};

// The caller may pass no result when it ignores the return value. VariantInit overwrites without
// freeing, because the result of Invoke is an out parameter with no earlier content to release.
void SetLongResult(VARIANT* result, LONG value) {
    if (result == nullptr) return;
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = value;
}

HRESULT InvokeProperty(IKoruCtrl* control, const Property& property, WORD flags, const Arguments& args,
                       VARIANT* result) {
    // The put flags are tested first, so a put never reaches the getters. PROPERTYPUTREF is
    // handled like a plain put. The new value is the argument at index 0.
    if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
        if (property.putShort != nullptr) {
            SHORT value = 0;
            const HRESULT hr = args.Short(0, &value);
            return FAILED(hr) ? hr : (control->*property.putShort)(value);
        }
        if (property.putText != nullptr) {
            BSTR value = nullptr;
            const HRESULT hr = args.Text(0, &value);
            return FAILED(hr) ? hr : (control->*property.putText)(value);
        }
        return DISP_E_MEMBERNOTFOUND;
    }
    // DISPATCH_METHOD is accepted for reading because late-bound callers such as Visual Basic
    // cannot tell a property read from a call without arguments and set both flags.
    if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) == 0) return DISP_E_MEMBERNOTFOUND;
    if (args.Count() != 0) return DISP_E_BADPARAMCOUNT;
    if (property.getLong != nullptr) {
        LONG value = 0;
        const HRESULT hr = (control->*property.getLong)(&value);
        if (SUCCEEDED(hr)) SetLongResult(result, value);
        return hr;
    }
    if (property.getShort != nullptr) {
        SHORT value = 0;
        const HRESULT hr = (control->*property.getShort)(&value);
        if (SUCCEEDED(hr) && result != nullptr) {
            VariantInit(result);
            result->vt = VT_I2;
            result->iVal = value;
        }
        return hr;
    }
    if (property.getText != nullptr) {
        BSTR value = nullptr;
        const HRESULT hr = (control->*property.getText)(&value);
        // The getter hands over a new string. It passes to the caller through result, whatever hr
        // says, or is freed here when nobody takes it; without that branch each discarded read
        // would leak. SysFreeString accepts null.
        if (result != nullptr) {
            VariantInit(result);
            result->vt = VT_BSTR;
            result->bstrVal = value;
        } else {
            SysFreeString(value);
        }
        return hr;
    }
    return DISP_E_MEMBERNOTFOUND;
}

// Methods whose arguments are an amount and an optional operator id. The member pointers
// carry the calling convention of the interface.
using AmountMethod = HRESULT (STDMETHODCALLTYPE IKoruCtrl::*)(LONG, VARIANT, LONG*);

// Administration is included because its signature is the same, though its LONG is an
// administration code and not an amount. Null sends InvokeMethod on to its own switch.
AmountMethod FindAmountMethod(DISPID id) {
    switch (id) {
    case DISPID_KORU_PURCHASE: return &IKoruCtrl::Purchase;
    case DISPID_KORU_RETURN: return &IKoruCtrl::Return;
    case DISPID_KORU_REVERSAL: return &IKoruCtrl::Reversal;
    case DISPID_KORU_WITHDRAW: return &IKoruCtrl::Withdraw;
    case DISPID_KORU_DEPOSIT: return &IKoruCtrl::Deposit;
    case DISPID_KORU_ADDTIPS: return &IKoruCtrl::AddTips;
    case DISPID_KORU_AUTHORISATION: return &IKoruCtrl::Authorisation;
    case DISPID_KORU_CAPTURE: return &IKoruCtrl::Capture;
    case DISPID_KORU_ADMINISTRATION: return &IKoruCtrl::Administration;
    default: return nullptr;
    }
}

// Reads the arguments in the order of the method's signature and calls the method only when all
// the required ones could be read, so a bad argument never starts a command. The argument readers
// fail only with DISP_E_PARAMNOTFOUND or DISP_E_TYPEMISMATCH, which the lines at the end rely on.
HRESULT InvokeMethod(IKoruCtrl* control, DISPID member, const Arguments& args, VARIANT* result) {
    LONG retVal = 0;
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    LONG first = 0;
    LONG second = 0;
    if (AmountMethod method = FindAmountMethod(member)) {
        hr = args.Long(0, &first);
        if (SUCCEEDED(hr)) hr = (control->*method)(first, args.Optional(1), &retVal);
    } else {
        switch (member) {
        case DISPID_KORU_OPEN: hr = control->Open(&retVal); break;
        case DISPID_KORU_CLOSE: hr = control->Close(&retVal); break;
        case DISPID_KORU_CASHBACK:
            hr = args.Long(0, &first);
            if (SUCCEEDED(hr)) hr = args.Long(1, &second);
            if (SUCCEEDED(hr)) hr = control->Cashback(first, second, args.Optional(2), &retVal);
            break;
        case DISPID_KORU_DEVICEATTRIBUTE: {
            SHORT op2 = 0;
            hr = args.Short(0, &op2);
            if (SUCCEEDED(hr)) hr = control->DeviceAttribute(op2, args.Optional(1), &retVal);
            break;
        }
        case DISPID_KORU_BALANCE: hr = control->Balance(args.Optional(0), &retVal); break;
        case DISPID_KORU_AUTHORISATIONDELETE: hr = control->AuthorisationDelete(args.Optional(0), &retVal); break;
        case DISPID_KORU_SENDDATA: hr = control->SendData(args.Optional(0), &retVal); break;
        case DISPID_KORU_SENDB2B:
        case DISPID_KORU_RECVB2B: {
            LONG length = 0;
            const VARIANT* lengthArg = args.At(1);
            // With a LONG passed by reference the method works directly on the caller's variable.
            // With any other type, or no second argument, it gets a local that starts at 0, and
            // whatever it writes there is dropped.
            LONG* lengthOut = lengthArg != nullptr && lengthArg->vt == (VT_BYREF | VT_I4) ? lengthArg->plVal : &length;
            hr = member == DISPID_KORU_SENDB2B ? control->SendB2B(args.Optional(0), lengthOut, &retVal)
                                               : control->RecvB2B(args.Optional(0), lengthOut, &retVal);
            break;
        }
        case DISPID_KORU_TRANSFERAMOUNT: {
            LONG amounts[3] = {};
            BSTR texts[2] = {};
            hr = S_OK;
            // Positions follow the signature: type and OperID at 0 and 1, the three amounts at 2
            // to 4, the two texts at 5 and 6. Each loop stops at the first failure, so hr keeps
            // the code of the argument that caused it.
            for (UINT i = 0; i < 3 && SUCCEEDED(hr); ++i) hr = args.Long(2 + i, &amounts[i]);
            for (UINT i = 0; i < 2 && SUCCEEDED(hr); ++i) hr = args.Text(5 + i, &texts[i]);
            if (SUCCEEDED(hr)) {
                hr = control->TransferAmount(args.Optional(0), args.Optional(1), amounts[0], amounts[1], amounts[2],
                                             texts[0], texts[1], &retVal);
            }
            break;
        }
        case DISPID_KORU_TRANSFERAMOUNT_V2: {
            BSTR operId = nullptr;
            LONG numbers[6] = {};
            BSTR texts[2] = {};
            hr = args.Text(0, &operId);
            // Nine arguments here: OperID at 0, the three type and amount pairs at 1 to 6, data
            // and articleDetails at 7 and 8. Unlike in TransferAmount, OperID is a required text
            // and not an optional variant.
            for (UINT i = 0; i < 6 && SUCCEEDED(hr); ++i) hr = args.Long(1 + i, &numbers[i]);
            for (UINT i = 0; i < 2 && SUCCEEDED(hr); ++i) hr = args.Text(7 + i, &texts[i]);
            if (SUCCEEDED(hr)) {
                hr = control->TransferAmount_V2(operId, numbers[0], numbers[1], numbers[2], numbers[3], numbers[4],
                                                numbers[5], texts[0], texts[1], &retVal);
            }
            break;
        }
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }
    // Automation callers expect a wrong argument count, not the internal code of the readers.
    if (hr == DISP_E_PARAMNOTFOUND) return DISP_E_BADPARAMCOUNT;
    // S_FALSE counts as success, so a refused command still delivers its RetVal of 0. E_INVALIDARG
    // can only come from the method itself, as the readers never return it, so retVal is delivered
    // then as well.
    if (SUCCEEDED(hr) || hr == E_INVALIDARG) SetLongResult(result, retVal);
    return hr;
}

}  // namespace

// Where the module's type library describes IKoruCtrl, the dispatch goes through it, with the
// system's conversions of arguments; the table above serves where there is none.
HRESULT CKoruCtrl::GetTypeInfoCount(UINT* count) {
    if (m_framework.HasTypeInfo()) return m_framework.GetTypeInfoCount(count);
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CKoruCtrl::GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) {
    if (m_framework.HasTypeInfo()) return m_framework.GetTypeInfo(index, locale, typeInfo);
    // COM out pointers must be null on failure, or a caller could release garbage.
    if (typeInfo != nullptr) *typeInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CKoruCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale, DISPID* dispids) {
    if (m_framework.HasTypeInfo()) return m_framework.GetIDsOfNames(names, count, locale, dispids);
    if (names == nullptr || dispids == nullptr || count == 0) return E_INVALIDARG;
    // Only member names are known; argument names are not.
    dispids[0] = DISPID_UNKNOWN;
    for (const Property& property : PROPERTIES) {
        if (SameName(names[0], property.name)) dispids[0] = property.id;
    }
    // Runs after the properties, so a method would win if both lists held the same name.
    for (const Method& method : METHODS) {
        if (SameName(names[0], method.name)) dispids[0] = method.id;
    }
    for (UINT i = 1; i < count; ++i) dispids[i] = DISPID_UNKNOWN;
    // Names after the first are argument names, so asking for any fails the call as a whole, yet
    // dispids[0] still holds the member's id when that was found.
    if (dispids[0] == DISPID_UNKNOWN || count > 1) return DISP_E_UNKNOWNNAME;
    return S_OK;
}

HRESULT CKoruCtrl::Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* exception, UINT* argumentError) {
    if (!IsEqualIID(iid, IID_NULL)) return E_INVALIDARG;
    if (m_framework.HasTypeInfo()) return m_framework.Invoke(member, flags, params, result, exception, argumentError);
    if (argumentError != nullptr) *argumentError = 0;
    // The caller's count is only believed when the arguments it counts are there.
    if (params != nullptr && params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
    const Arguments args(params);
    // The table's member pointers belong to IKoruCtrl; calling them through this pointer is
    // virtual and lands in CKoruCtrl's overrides.
    IKoruCtrl* control = this;
    if (const Property* property = FindProperty(member)) return InvokeProperty(control, *property, flags, args, result);
    // A method needs the method flag; a pure property read or put on its DISPID is refused before
    // any argument is looked at.
    if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    return InvokeMethod(control, member, args, result);
}
