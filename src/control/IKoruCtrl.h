// The control's automation surface as the cash register sees it: the dual interface
// IKoruCtrl with the number (DISPID) of every property and method, the DISPIDs of the
// event interface _IKoruCtrlEvents, and the identifiers of the class and its type library.
// A program needs only this header and the COM layer to drive the control; every member
// is called on the thread that created the control.
#pragma once

#include "control/KoruMembers.h"
#include "controller/KoruGuids.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"

inline constexpr platform::CLSID CLSID_KoruCtrl = platform::GuidFromText(KORU_CLSID_KORUCTRL);
// CKoruCtrl::QueryInterface answers this one, IUnknown and IDispatch with the same IKoruCtrl
// pointer.
inline constexpr platform::IID IID_IKoruCtrl = platform::GuidFromText(KORU_IID_IKORUCTRL);
// A sink for this interface implements plain IDispatch. CKoruCtrl::FindConnectionPoint matches
// this identifier to hand out the control's own event connection point.
inline constexpr platform::IID DIID__IKoruCtrlEvents = platform::GuidFromText(KORU_DIID_IKORUCTRLEVENTS);
// Version 1.0.
inline constexpr platform::GUID LIBID_KORULib = platform::GuidFromText(KORU_LIBID_KORULIB);

// Members of IKoruCtrl, from the member table.
enum KoruCtrlDispid : platform::DISPID {
// Uses only the name and number of a table row and ignores the other columns. The parameter list
// must still match the row's column count, or the expansion fails to compile.
#define KORU_PROPERTY_DISPID(dispidName, cName, dispid, member, type, access, note) dispidName = dispid,
#define KORU_METHOD_DISPID(dispidName, dispid, member) dispidName = dispid,
    // Both tables expand into one enum, each row bringing its own trailing comma. Two rows with
    // the same number would compile without an error, so the table itself has to keep the numbers
    // unique.
    KORU_PROPERTIES(KORU_PROPERTY_DISPID) KORU_METHODS(KORU_METHOD_DISPID)
#undef KORU_PROPERTY_DISPID
#undef KORU_METHOD_DISPID
};

// Events of _IKoruCtrlEvents, delivered through each sink's IDispatch::Invoke. OnLocalMode
// carries two VT_I4 arguments: rgvarg[0] is IssuerID, rgvarg[1] is Result.
enum KoruCtrlEventDispid : platform::DISPID {
    // Sinks receive these numbers in Invoke and programs already built against them compare them,
    // so a number must not be changed or reused.
    DISPID_ONDISPLAYTEXT = 1,
    DISPID_ONPRINTERTEXT = 2,
    DISPID_ONLOCALMODE = 3,
    DISPID_ONSTATUS = 4,
    // FailOpen stores the error code before it calls FireOnError, so the code is already recorded
    // when a handler runs.
    DISPID_ONERROR = 5,
    DISPID_ONSENDDATARECEIVED = 6,
    DISPID_ONRCVB2B = 7,
};

// Every method returns S_OK or S_FALSE, with RetVal 1 for an accepted and 0 for a refused
// call; E_INVALIDARG only where a text argument has a length out of range. Getters of
// text allocate the string; the caller frees it with SysFreeString.
struct IKoruCtrl : public platform::IDispatch {
    using HRESULT = platform::HRESULT;
    using LONG = platform::LONG;
    using SHORT = platform::SHORT;
    using BSTR = platform::BSTR;
    using VARIANT = platform::VARIANT;

    // The declaration order from here on is the vtable layout. IUnknown takes three slots and
    // IDispatch four, so Open is the eighth; inserting or moving a member would make early-bound
    // callers reach the wrong method. An accepted Open means that the open command was queued, not
    // that the terminal has answered. S_FALSE is a success code, so SUCCEEDED() does not reveal a
    // refusal: test RetVal.
    virtual HRESULT STDMETHODCALLTYPE Open(LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CommPort(SHORT* pVal) = 0;
    // Getter and setter of one property share a DISPID; the flags passed to Invoke tell them
    // apart.
    virtual HRESULT STDMETHODCALLTYPE put_CommPort(SHORT newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CommSettings(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DisplayText(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PrintText(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Timestamp(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CardData(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LoyaltyInfo(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_LoyaltyInfo(BSTR newVal) = 0;
    // DeviceAttributeFields::GetVendorInfo strips trailing spaces, because it cannot tell padding
    // from spaces that were part of the text.
    virtual HRESULT STDMETHODCALLTYPE get_VendorInfo(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_VendorInfo(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LastError(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocalMode(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Active(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocalModeResult(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocalModeIssuer(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VerificationMethod(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SessionNumber(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BackupSolution(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TerminalID(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TerminalID(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Term_sw_version(BSTR* pVal) = 0;
    // DeviceAttributeFields::SetPrinterWidth takes only 0 to 99, far less than a SHORT can carry.
    virtual HRESULT STDMETHODCALLTYPE put_PrinterWidth(SHORT newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DisableLombaDialog(SHORT newVal) = 0;
    // DeviceAttributeFields::SetCutter acts on 0 and 1 only.
    virtual HRESULT STDMETHODCALLTYPE put_ECR_Cutter(SHORT newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Site(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StanAuth(BSTR* pVal) = 0;
    // Close wipes the manual card data on every call, even when this control holds no session.
    virtual HRESULT STDMETHODCALLTYPE put_ManualCardData(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ExpiryDate(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AuthorisationOutput(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AuthorisationInput(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_OperID(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_OperID(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_CountryCode(SHORT newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ReceivedSendData(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SendDataResponse(SHORT newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CardStatus(SHORT* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LastStatus(SHORT* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PinKeys(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_CVC(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PrintSignature(SHORT* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SystemStatus(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CardReaderStatus(SHORT* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MaxPrintSize(SHORT newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PrintLine(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TotalAmount(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultAcc(SHORT* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocalModeResultData(BSTR* pVal) = 0;
    // Answers S_OK, with RetVal 1 if RetVal is not null, even when there was nothing to close.
    // Normally it pumps messages until the controller thread ends or the stop limit passes, so
    // events can arrive during the call. Called from a handler of a controller event, it only
    // requests the stop; a later Open or Close, or the destructor, joins the thread.
    virtual HRESULT STDMETHODCALLTYPE Close(LONG* RetVal) = 0;
    // Through Invoke the arguments arrive in reverse: rgvarg[0] is OperID and rgvarg[1] is Amount.
    // OperID is an input, so the caller still clears its own VARIANT.
    virtual HRESULT STDMETHODCALLTYPE Purchase(LONG Amount, VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Return(LONG Amount, VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reversal(LONG Amount, VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Withdraw(LONG Amount, VARIANT OperID, LONG* RetVal) = 0;
    // Total comes before Purchase. Both are LONG, so swapped arguments compile without complaint.
    virtual HRESULT STDMETHODCALLTYPE Cashback(LONG Total, LONG Purchase, VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Administration(LONG AdmCode, VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeviceAttribute(SHORT OP2, VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Deposit(LONG Amount, VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddTips(LONG Amount, VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Authorisation(LONG Amount, VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Capture(LONG Amount, VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendB2B(VARIANT buffer, LONG* len, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE RecvB2B(VARIANT buffer, LONG* len, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE AuthorisationDelete(VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Balance(VARIANT OperID, LONG* RetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendData(VARIANT buffer, LONG* pRetVal) = 0;
    // The three amounts are adjacent LONGs as well: total, purchase, then top-up.
    virtual HRESULT STDMETHODCALLTYPE TransferAmount(VARIANT type, VARIANT OperID, LONG TotalAmount,
                                                     LONG totalPurchaseAmount, LONG topUpAmount, BSTR topUpDetails,
                                                     BSTR data, LONG* RetVal) = 0;
    // These properties follow the methods; moving them up beside the other properties would shift
    // the slots in between.
    virtual HRESULT STDMETHODCALLTYPE put_ECRSystemVersionNumber(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ECRSystemVersionNumber(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MsgRouterOn(SHORT newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MsgRouterIpAddress(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MsgRouterPort(SHORT newVal) = 0;
    // OperID is a BSTR here but a VARIANT in TransferAmount, and types and amounts alternate in
    // three pairs, so an argument list for one does not fit the other.
    virtual HRESULT STDMETHODCALLTYPE TransferAmount_V2(BSTR OperID, LONG type1, LONG amount1, LONG type2,
                                                        LONG amount2, LONG type3, LONG amount3, BSTR data,
                                                        BSTR articleDetails, LONG* RetVal) = 0;

protected:
    // Protected, so delete through an IKoruCtrl pointer does not compile and a caller has to use
    // Release. It is not virtual because a virtual destructor would add to the vtable.
    ~IKoruCtrl() = default;
};
