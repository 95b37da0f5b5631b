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

// One row per property. The getter and putter columns differ by value type, and a null column
// means the property lacks that kind of access, so InvokeProperty finds out what is allowed just
// by testing pointers.
struct Property {
    DISPID id;
    const char* name;
    // At most one of the three getters is set in a row. Which one it is also decides the type of
    // the result: getLong gives VT_I4, getShort VT_I2 and getText VT_BSTR.
    GetLong getLong;
    GetShort getShort;
    GetText getText;
    // At most one of the two putters is set. InvokeProperty tests putShort first and would never
    // reach putText in a row that had both.
    PutShort putShort;
    PutText putText;
};

// Row order carries no meaning, but column order does, since the members are filled by position.
// CommPort has getShort and putShort, so it can be read and written as a SHORT. PrinterWidth has
// only putShort, so reading it ends in DISP_E_MEMBERNOTFOUND.
constexpr Property PROPERTIES[] = {
    {DISPID_KORU_COMMPORT, "CommPort", nullptr, &IKoruCtrl::get_CommPort, nullptr, &IKoruCtrl::put_CommPort, nullptr},
    {DISPID_KORU_COMMSETTINGS, "CommSettings", nullptr, nullptr, &IKoruCtrl::get_CommSettings, nullptr, nullptr},
    {DISPID_KORU_DISPLAYTEXT, "DisplayText", nullptr, nullptr, &IKoruCtrl::get_DisplayText, nullptr, nullptr},
    {DISPID_KORU_PRINTTEXT, "PrintText", nullptr, nullptr, &IKoruCtrl::get_PrintText, nullptr, nullptr},
    {DISPID_KORU_TIMESTAMP, "Timestamp", nullptr, nullptr, &IKoruCtrl::get_Timestamp, nullptr, nullptr},
    {DISPID_KORU_CARDDATA, "CardData", nullptr, nullptr, &IKoruCtrl::get_CardData, nullptr, nullptr},
    {DISPID_KORU_LOYALTYINFO, "LoyaltyInfo", nullptr, nullptr, &IKoruCtrl::get_LoyaltyInfo, nullptr,
     &IKoruCtrl::put_LoyaltyInfo},
    {DISPID_KORU_VENDORINFO, "VendorInfo", nullptr, nullptr, &IKoruCtrl::get_VendorInfo, nullptr,
     &IKoruCtrl::put_VendorInfo},
    {DISPID_KORU_LASTERROR, "LastError", &IKoruCtrl::get_LastError, nullptr, nullptr, nullptr, nullptr},
    {DISPID_KORU_LOCALMODE, "LocalMode", &IKoruCtrl::get_LocalMode, nullptr, nullptr, nullptr, nullptr},
    {DISPID_KORU_ACTIVE, "Active", &IKoruCtrl::get_Active, nullptr, nullptr, nullptr, nullptr},
    {DISPID_KORU_VERSION, "Version", nullptr, nullptr, &IKoruCtrl::get_Version, nullptr, nullptr},
    {DISPID_KORU_LOCALMODERESULT, "LocalModeResult", &IKoruCtrl::get_LocalModeResult, nullptr, nullptr, nullptr,
     nullptr},
    {DISPID_KORU_LOCALMODEISSUER, "LocalModeIssuer", &IKoruCtrl::get_LocalModeIssuer, nullptr, nullptr, nullptr,
     nullptr},
    {DISPID_KORU_VERIFICATIONMETHOD, "VerificationMethod", &IKoruCtrl::get_VerificationMethod, nullptr, nullptr,
     nullptr, nullptr},
    {DISPID_KORU_SESSIONNUMBER, "SessionNumber", nullptr, nullptr, &IKoruCtrl::get_SessionNumber, nullptr, nullptr},
    {DISPID_KORU_BACKUPSOLUTION, "BackupSolution", &IKoruCtrl::get_BackupSolution, nullptr, nullptr, nullptr,
     nullptr},
    {DISPID_KORU_TERMINALID, "TerminalID", nullptr, nullptr, &IKoruCtrl::get_TerminalID, nullptr,
     &IKoruCtrl::put_TerminalID},
    {DISPID_KORU_TERM_SW_VERSION, "Term_sw_version", nullptr, nullptr, &IKoruCtrl::get_Term_sw_version, nullptr,
     nullptr},
    {DISPID_KORU_PRINTERWIDTH, "PrinterWidth", nullptr, nullptr, nullptr, &IKoruCtrl::put_PrinterWidth, nullptr},
    {DISPID_KORU_DISABLELOMBADIALOG, "DisableLombaDialog", nullptr, nullptr, nullptr,
     &IKoruCtrl::put_DisableLombaDialog, nullptr},
    {DISPID_KORU_ECR_CUTTER, "ECR_Cutter", nullptr, nullptr, nullptr, &IKoruCtrl::put_ECR_Cutter, nullptr},
    {DISPID_KORU_SITE, "Site", nullptr, nullptr, &IKoruCtrl::get_Site, nullptr, nullptr},
    {DISPID_KORU_STANAUTH, "StanAuth", nullptr, nullptr, &IKoruCtrl::get_StanAuth, nullptr, nullptr},
    {DISPID_KORU_MANUALCARDDATA, "ManualCardData", nullptr, nullptr, nullptr, nullptr,
     &IKoruCtrl::put_ManualCardData},
    {DISPID_KORU_EXPIRYDATE, "ExpiryDate", nullptr, nullptr, nullptr, nullptr, &IKoruCtrl::put_ExpiryDate},
    {DISPID_KORU_AUTHORISATIONOUTPUT, "AuthorisationOutput", nullptr, nullptr, &IKoruCtrl::get_AuthorisationOutput,
     nullptr, nullptr},
    {DISPID_KORU_AUTHORISATIONINPUT, "AuthorisationInput", nullptr, nullptr, nullptr, nullptr,
     &IKoruCtrl::put_AuthorisationInput},
    {DISPID_KORU_OPERID, "OperID", nullptr, nullptr, &IKoruCtrl::get_OperID, nullptr, &IKoruCtrl::put_OperID},
    {DISPID_KORU_COUNTRYCODE, "CountryCode", nullptr, nullptr, nullptr, &IKoruCtrl::put_CountryCode, nullptr},
    {DISPID_KORU_RECEIVEDSENDDATA, "ReceivedSendData", nullptr, nullptr, &IKoruCtrl::get_ReceivedSendData, nullptr,
     nullptr},
    {DISPID_KORU_SENDDATARESPONSE, "SendDataResponse", nullptr, nullptr, nullptr, &IKoruCtrl::put_SendDataResponse,
     nullptr},
    {DISPID_KORU_CARDSTATUS, "CardStatus", nullptr, &IKoruCtrl::get_CardStatus, nullptr, nullptr, nullptr},
    {DISPID_KORU_LASTSTATUS, "LastStatus", nullptr, &IKoruCtrl::get_LastStatus, nullptr, nullptr, nullptr},
    {DISPID_KORU_PINKEYS, "PinKeys", nullptr, nullptr, &IKoruCtrl::get_PinKeys, nullptr, nullptr},
    {DISPID_KORU_CVC, "CVC", nullptr, nullptr, nullptr, nullptr, &IKoruCtrl::put_CVC},
    {DISPID_KORU_PRINTSIGNATURE, "PrintSignature", nullptr, &IKoruCtrl::get_PrintSignature, nullptr, nullptr,
     nullptr},
    {DISPID_KORU_SYSTEMSTATUS, "SystemStatus", &IKoruCtrl::get_SystemStatus, nullptr, nullptr, nullptr, nullptr},
    {DISPID_KORU_CARDREADERSTATUS, "CardReaderStatus", nullptr, &IKoruCtrl::get_CardReaderStatus, nullptr, nullptr,
     nullptr},
    {DISPID_KORU_MAXPRINTSIZE, "MaxPrintSize", nullptr, nullptr, nullptr, &IKoruCtrl::put_MaxPrintSize, nullptr},
    {DISPID_KORU_PRINTLINE, "PrintLine", nullptr, nullptr, &IKoruCtrl::get_PrintLine, nullptr, nullptr},
    {DISPID_KORU_TOTALAMOUNT, "TotalAmount", &IKoruCtrl::get_TotalAmount, nullptr, nullptr, nullptr, nullptr},
    {DISPID_KORU_RESULTACC, "ResultAcc", nullptr, &IKoruCtrl::get_ResultAcc, nullptr, nullptr, nullptr},
    {DISPID_KORU_LOCALMODERESULTDATA, "LocalModeResultData", nullptr, nullptr, &IKoruCtrl::get_LocalModeResultData,
     nullptr, nullptr},
    {DISPID_KORU_ECRSYSTEMVERSIONNUMBER, "ECRSystemVersionNumber", nullptr, nullptr,
     &IKoruCtrl::get_ECRSystemVersionNumber, nullptr, &IKoruCtrl::put_ECRSystemVersionNumber},
    {DISPID_KORU_MSGROUTERON, "MsgRouterOn", nullptr, nullptr, nullptr, &IKoruCtrl::put_MsgRouterOn, nullptr},
    {DISPID_KORU_MSGROUTERIPADDRESS, "MsgRouterIpAddress", nullptr, nullptr, nullptr, nullptr,
     &IKoruCtrl::put_MsgRouterIpAddress},
    {DISPID_KORU_MSGROUTERPORT, "MsgRouterPort", nullptr, nullptr, nullptr, &IKoruCtrl::put_MsgRouterPort, nullptr},
};

// Holds only what name lookup needs. Unlike a property row it carries no member pointer, because
// the signatures differ too much; InvokeMethod picks the call by id.
struct Method {
    DISPID id;
    const char* name;
};

// Serves GetIDsOfNames alone. A new method needs a row here and also a case in FindAmountMethod or
// InvokeMethod; with the row alone its name resolves, but the call returns DISP_E_MEMBERNOTFOUND.
constexpr Method METHODS[] = {
    {DISPID_KORU_OPEN, "Open"},
    {DISPID_KORU_CLOSE, "Close"},
    {DISPID_KORU_PURCHASE, "Purchase"},
    {DISPID_KORU_RETURN, "Return"},
    {DISPID_KORU_REVERSAL, "Reversal"},
    {DISPID_KORU_WITHDRAW, "Withdraw"},
    {DISPID_KORU_CASHBACK, "Cashback"},
    {DISPID_KORU_ADMINISTRATION, "Administration"},
    {DISPID_KORU_DEVICEATTRIBUTE, "DeviceAttribute"},
    {DISPID_KORU_DEPOSIT, "Deposit"},
    {DISPID_KORU_ADDTIPS, "AddTips"},
    {DISPID_KORU_AUTHORISATION, "Authorisation"},
    {DISPID_KORU_CAPTURE, "Capture"},
    {DISPID_KORU_SENDB2B, "SendB2B"},
    {DISPID_KORU_RECVB2B, "RecvB2B"},
    {DISPID_KORU_AUTHORISATIONDELETE, "AuthorisationDelete"},
    {DISPID_KORU_BALANCE, "Balance"},
    {DISPID_KORU_SENDDATA, "SendData"},
    {DISPID_KORU_TRANSFERAMOUNT, "TransferAmount"},
    {DISPID_KORU_TRANSFERAMOUNT_V2, "TransferAmount_V2"},
};

// Stops the build when a row is added or dropped without this count being changed on purpose. It
// checks the number of rows, not their content.
static_assert(sizeof PROPERTIES / sizeof PROPERTIES[0] == 48);
static_assert(sizeof METHODS / sizeof METHODS[0] == 20);

// Null means that the id is not a property, which Invoke takes as the sign to try it as a method.
// The pointer refers to the static table, so it stays valid without any ownership.
const Property* FindProperty(DISPID id) {
    for (const Property& property : PROPERTIES) {
        if (property.id == id) return &property;
    }
    return nullptr;
}

// Compares a wide name with a narrow one, ignoring case for A to Z only, since names in automation
// are not case sensitive. "commport" and "COMMPORT" both match "CommPort".
bool SameName(LPCOLESTR given, const char* name) {
    if (given == nullptr) return false;
    for (;; ++given, ++name) {
        OLECHAR a = *given;
        char b = *name;
        if (a >= u'A' && a <= u'Z') a = static_cast<OLECHAR>(a - u'A' + u'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        // The step through unsigned char keeps a char above 127 from being sign-extended when
        // widened. This test also ends the loop when one name is shorter: for "Open" against
        // "OpenX" the terminator meets 'x' and differs.
        if (a != static_cast<OLECHAR>(static_cast<unsigned char>(b))) return false;
        // Reached only when both characters are equal, so a terminator here means that both names
        // end together. Neither string is read past its end.
        if (b == '\0') return true;
    }
}

// The positional arguments of one call, first argument at index 0.
class Arguments {
public:
    // Keeps the pointer and copies nothing, so the object must not outlive the dispatch call whose
    // parameters it reads.
    explicit Arguments(const DISPPARAMS* params) : m_params(params) {}

    // Null parameters count as a call without arguments, which lets At refuse every index before
    // m_params is touched.
    UINT Count() const { return m_params != nullptr ? m_params->cArgs : 0; }

    // Null when the caller passed fewer arguments.
    const VARIANT* At(UINT index) const {
        // This check must come before the subtraction below, which would wrap around in unsigned
        // arithmetic for an index at or past the count.
        if (index >= Count()) return nullptr;
        // Turns the reversed order of dispatch arguments into positions. With three arguments,
        // index 0 reads rgvarg[2], the first one written by the caller, and index 2 reads
        // rgvarg[0].
        const VARIANT* value = &m_params->rgvarg[Count() - 1 - index];
        // Script callers often pass a variable as a reference to a whole variant. One level is
        // followed here, so that the type tests in the other methods see the inner value.
        if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal != nullptr) value = value->pvarVal;
        return value;
    }

    // Accepts integer and boolean types only; strings and floating-point values are not converted
    // and give DISP_E_TYPEMISMATCH. An argument the caller left out explicitly arrives as VT_ERROR
    // and ends the same way, while one past the count gives DISP_E_PARAMNOTFOUND. On failure *out
    // keeps its value.
    HRESULT Long(UINT index, LONG* out) const {
        const VARIANT* value = At(index);
        if (value == nullptr) return DISP_E_PARAMNOTFOUND;
        switch (value->vt) {
        case VT_I1: *out = value->cVal; return S_OK;
        case VT_UI1: *out = value->bVal; return S_OK;
        case VT_I2: *out = value->iVal; return S_OK;
        case VT_UI2: *out = value->uiVal; return S_OK;
        // These four types occupy the same 32 bits of the variant's union, so lVal reads them all.
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT: *out = value->lVal; return S_OK;
        // Normalises to the automation values of a boolean: anything but 0 becomes -1, so a
        // boolVal of 1 also yields -1.
        case VT_BOOL: *out = value->boolVal != 0 ? -1 : 0; return S_OK;
        // A reference without a target leaves the switch and is reported as a type mismatch
        // instead of being dereferenced.
        case VT_BYREF | VT_I2: if (value->piVal == nullptr) break; *out = *value->piVal; return S_OK;
        case VT_BYREF | VT_I4: if (value->plVal == nullptr) break; *out = *value->plVal; return S_OK;
        default: break;
        }
        return DISP_E_TYPEMISMATCH;
    }

    // Goes through Long, so it takes the same argument types and returns the same errors; *out is
    // written only on success.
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
        // The string behind the reference still belongs to the caller, just like a direct VT_BSTR,
        // so nobody on this side frees it.
        if (value->vt == (VT_BYREF | VT_BSTR) && value->pbstrVal != nullptr) {
            *out = *value->pbstrVal;
            return S_OK;
        }
        // An empty variant becomes a null BSTR, which by COM convention is equal to an empty
        // string. VT_ERROR is not covered, so an omitted argument is a type mismatch here.
        if (value->vt == VT_EMPTY) {
            *out = nullptr;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }

    // A variant argument as the method takes it; an omitted one is VT_ERROR.
    VARIANT Optional(UINT index) const {
        const VARIANT* value = At(index);
        // A plain structure copy: strings, arrays or interfaces inside stay owned by the caller's
        // argument, so the copy must not be passed to VariantClear.
        if (value != nullptr) return *value;
        VARIANT missing;
        VariantInit(&missing);
        // VT_ERROR with DISP_E_PARAMNOTFOUND is the automation convention for an omitted optional
        // argument, so the member sees the same thing whether the caller skipped the argument or
        // passed too few.
        missing.vt = VT_ERROR;
        missing.scode = DISP_E_PARAMNOTFOUND;
        return missing;
    }

private:
    const DISPPARAMS* m_params;
};

// A null result is how a dispatch caller says that it does not want the value, so that case is
// skipped without an error.
void SetLongResult(VARIANT* result, LONG value) {
    if (result == nullptr) return;
    // Initialised rather than cleared, because the caller may hand over uninitialised memory, and
    // VariantClear would try to release whatever that memory seemed to hold.
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = value;
}

// Chooses put or get from the flags, then takes the first member pointer that is set in the row. A
// put is tested first, so flags that combine both are handled as a put.
HRESULT InvokeProperty(IKoruCtrl* control, const Property& property, WORD flags, const Arguments& args,
                       VARIANT* result) {
    // Both kinds of put are treated alike, since the values are plain numbers and strings and
    // there is no object to assign by reference.
    if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
        if (property.putShort != nullptr) {
            SHORT value = 0;
            const HRESULT hr = args.Short(0, &value);
            return FAILED(hr) ? hr : (control->*property.putShort)(value);
        }
        if (property.putText != nullptr) {
            // Borrowed from the argument for the length of the call and therefore not freed here,
            // unlike the string that a getter returns below.
            BSTR value = nullptr;
            const HRESULT hr = args.Text(0, &value);
            return FAILED(hr) ? hr : (control->*property.putText)(value);
        }
        return DISP_E_MEMBERNOTFOUND;
    }
    // DISPATCH_METHOD is accepted for a read because some automation clients cannot tell a
    // property read from a call without arguments and send both flags.
    if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) == 0) return DISP_E_MEMBERNOTFOUND;
    // None of the properties is indexed, so a read with arguments is refused before the getter
    // runs.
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
        // The getter's string has exactly one owner afterwards: the caller through the result
        // variant or, when no result is wanted, this function, which must free it or it would
        // leak. This happens whatever hr is; a value still null is valid in VT_BSTR and harmless
        // to SysFreeString.
        if (result != nullptr) {
            VariantInit(result);
            result->vt = VT_BSTR;
            result->bstrVal = value;
        } else {
            SysFreeString(value);
        }
        return hr;
    }
    // Reached on reading a property that has putters only, such as CVC.
    return DISP_E_MEMBERNOTFOUND;
}

// Methods whose arguments are an amount and an optional operator id. The member pointers
// carry the calling convention of the interface.
using AmountMethod = HRESULT (STDMETHODCALLTYPE IKoruCtrl::*)(LONG, VARIANT, LONG*);

// Null is an ordinary answer, sending InvokeMethod to its own switch. Only members with exactly
// the signature of AmountMethod can be listed; Cashback takes two LONG values and so is handled
// there.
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

// Converts the positional arguments, calls the member and stores its LONG return value in the
// result. Each conversion runs only while hr is still a success, so the member is not called with
// partly converted arguments, and the first error is the one returned.
HRESULT InvokeMethod(IKoruCtrl* control, DISPID member, const Arguments& args, VARIANT* result) {
    LONG retVal = 0;
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    LONG first = 0;
    LONG second = 0;
    if (AmountMethod method = FindAmountMethod(member)) {
        hr = args.Long(0, &first);
        // Index 1 may be absent; Optional then supplies the VT_ERROR variant, so a call with the
        // amount alone is complete.
        if (SUCCEEDED(hr)) hr = (control->*method)(first, args.Optional(1), &retVal);
    } else {
        switch (member) {
        case DISPID_KORU_OPEN: hr = control->Open(&retVal); break;
        case DISPID_KORU_CLOSE: hr = control->Close(&retVal); break;
        // The two amounts are required and the third argument is optional, so a call with only one
        // argument fails at index 1 and ends as DISP_E_BADPARAMCOUNT.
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
            // With a LONG passed by reference the member works directly on the caller's variable,
            // so a length it writes is seen there. For any other argument a local zero takes its
            // place, and what is written to it is dropped.
            LONG* lengthOut = lengthArg != nullptr && lengthArg->vt == (VT_BYREF | VT_I4) ? lengthArg->plVal : &length;
            hr = member == DISPID_KORU_SENDB2B ? control->SendB2B(args.Optional(0), lengthOut, &retVal)
                                               : control->RecvB2B(args.Optional(0), lengthOut, &retVal);
            break;
        }
        case DISPID_KORU_TRANSFERAMOUNT: {
            LONG amounts[3] = {};
            BSTR texts[2] = {};
            // Replaces the initial DISP_E_MEMBERNOTFOUND; otherwise the loops, which run only
            // while hr is a success, would not start.
            hr = S_OK;
            // The arguments lie in the order of the member's parameters: 0 and 1 are optional
            // variants, 2 to 4 the numbers, 5 and 6 the strings. For i = 2 this reads argument 4
            // into amounts[2].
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
            // Here the first argument is a required string, not an optional variant as in
            // TransferAmount. The numbers follow at 1 to 6 and the strings at 7 and 8, so nine
            // arguments are needed.
            hr = args.Text(0, &operId);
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
    // An argument missing at the end of the list is a wrong count from the caller's point of view,
    // so the internal code from Arguments is translated to the one that dispatch callers expect.
    if (hr == DISP_E_PARAMNOTFOUND) return DISP_E_BADPARAMCOUNT;
    // The conversions above never yield E_INVALIDARG, so it can only come from the member itself,
    // which was given retVal. That value is passed on next to the error; for other failures the
    // result stays untouched.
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
    // A count of 0 with success is the regular way to say that no type information is offered;
    // clients then rely on GetIDsOfNames and Invoke.
    return S_OK;
}

HRESULT CKoruCtrl::GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) {
    if (m_framework.HasTypeInfo()) return m_framework.GetTypeInfo(index, locale, typeInfo);
    // Clears the out pointer so that a caller who ignores the error does not use or release a
    // stray interface.
    if (typeInfo != nullptr) *typeInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CKoruCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale, DISPID* dispids) {
    if (m_framework.HasTypeInfo()) return m_framework.GetIDsOfNames(names, count, locale, dispids);
    if (names == nullptr || dispids == nullptr || count == 0) return E_INVALIDARG;
    // Only member names are known; argument names are not.
    dispids[0] = DISPID_UNKNOWN;
    // Both tables are searched to the end and a later match would overwrite an earlier one, so a
    // name must be unique across properties and methods.
    for (const Property& property : PROPERTIES) {
        if (SameName(names[0], property.name)) dispids[0] = property.id;
    }
    for (const Method& method : METHODS) {
        if (SameName(names[0], method.name)) dispids[0] = method.id;
    }
    for (UINT i = 1; i < count; ++i) dispids[i] = DISPID_UNKNOWN;
    // A request that includes argument names fails as a whole, yet dispids[0] still holds the
    // member's id if that was found. Asking for "Open" alone succeeds; "Open" plus one argument
    // name fails with the second id unknown.
    if (dispids[0] == DISPID_UNKNOWN || count > 1) return DISP_E_UNKNOWNNAME;
    return S_OK;
}

HRESULT CKoruCtrl::Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* exception, UINT* argumentError) {
    // IDispatch reserves this parameter and requires IID_NULL, so the check applies to both routes
    // and comes before either is chosen.
    if (!IsEqualIID(iid, IID_NULL)) return E_INVALIDARG;
    if (m_framework.HasTypeInfo()) return m_framework.Invoke(member, flags, params, result, exception, argumentError);
    // The table route does not report the position of a bad argument; the zero keeps the caller
    // from reading an uninitialised index.
    if (argumentError != nullptr) *argumentError = 0;
    // The caller's count is only believed when the arguments it counts are there.
    if (params != nullptr && params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
    const Arguments args(params);
    // The functions above work on the interface, so the member pointers from the table are called
    // through IKoruCtrl and reach this object's implementations.
    IKoruCtrl* control = this;
    if (const Property* property = FindProperty(member)) return InvokeProperty(control, *property, flags, args, result);
    // Properties have been handled by now, so the id is a method or unknown. A put or a pure
    // property read on it is refused before anything is executed.
    if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    return InvokeMethod(control, member, args, result);
}
