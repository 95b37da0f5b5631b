/*
 * Turns one parsed command into one call on the control and hands back what the call gave.
 * FixedType picks the member function for the commands that share one signature, and
 * CallCommandMethod calls through it; the other commands have a switch case each, because their
 * parameters differ. The HRESULT and the return value are passed on without being judged here.
 * Strings allocated for a call are freed before CallCommandMethod returns.
 */
#include "CommandCall.h"

#include "platform/com/BstrText.h"

using namespace platform;

namespace {

// The operator id as the optional argument: a string when --oper was given, else the
// marker of an omitted argument, so the control sends the previous operator id again.
VARIANT OperatorVariant(const KoruArguments& args) {
    // The caller owns the result and has to give it to VariantClear, which frees the string of the
    // first branch.
    VARIANT value;
    VariantInit(&value);
    if (args.haveOperId) {
        value.vt = VT_BSTR;
        value.bstrVal = Utf8ToBstr(args.operId.c_str());
    } else {
        value.vt = VT_ERROR;
        value.scode = DISP_E_PARAMNOTFOUND;
    }
    return value;
}

using FixedTypeMethod = HRESULT (IKoruCtrl::*)(LONG, VARIANT, LONG*);

// Has an entry only for methods that take an amount, an operator id and a result pointer. For any
// other command it leaves name as it was, and the null return sends the caller to its own switch.
FixedTypeMethod FixedType(KoruCommand command, const char*& name) {
    switch (command) {
        case KoruCommand::Purchase: name = "Purchase"; return &IKoruCtrl::Purchase;
        case KoruCommand::Return: name = "Return"; return &IKoruCtrl::Return;
        case KoruCommand::Reversal: name = "Reversal"; return &IKoruCtrl::Reversal;
        case KoruCommand::Withdraw: name = "Withdraw"; return &IKoruCtrl::Withdraw;
        case KoruCommand::Deposit: name = "Deposit"; return &IKoruCtrl::Deposit;
        case KoruCommand::Tips: name = "AddTips"; return &IKoruCtrl::AddTips;
        case KoruCommand::Authorisation: name = "Authorisation"; return &IKoruCtrl::Authorisation;
        case KoruCommand::Capture: name = "Capture"; return &IKoruCtrl::Capture;
        default: return nullptr;
    }
}

}  // namespace

CallResult CallCommandMethod(IKoruCtrl* control, const KoruArguments& args) {
    CallResult call;
    VARIANT oper = OperatorVariant(args);
    if (FixedTypeMethod method = FixedType(args.command, call.method)) {
        call.hresult = (control->*method)(args.amount, oper, &call.retVal);
    } else {
        switch (args.command) {
            case KoruCommand::Cashback:
                call.method = "Cashback";
                call.hresult = control->Cashback(args.amount, args.purchaseAmount, oper, &call.retVal);
                break;
            case KoruCommand::Transfer: {
                call.method = "TransferAmount_V2";
                // A transfer takes its operator id as a plain string, so args.operId goes in
                // directly and oper stays unused. The callee does not take over these three
                // strings; they are freed here after the call.
                BSTR operId = Utf8ToBstr(args.operId.c_str());
                BSTR data = Utf8ToBstr(args.data.c_str());
                BSTR details = Utf8ToBstr(args.details.c_str());
                call.hresult = control->TransferAmount_V2(operId, args.types[0], args.amounts[0], args.types[1],
                                                          args.amounts[1], args.types[2], args.amounts[2], data,
                                                          details, &call.retVal);
                SysFreeString(operId);
                SysFreeString(data);
                SysFreeString(details);
                break;
            }
            case KoruCommand::Admin:
                call.method = "Administration";
                call.hresult = control->Administration(args.adminCode, oper, &call.retVal);
                break;
            case KoruCommand::Balance:
                call.method = "Balance";
                call.hresult = control->Balance(oper, &call.retVal);
                break;
            case KoruCommand::DeviceAttribute:
                call.method = "DeviceAttribute";
                call.hresult = control->DeviceAttribute(args.op2, oper, &call.retVal);
                break;
            case KoruCommand::SendData: {
                call.method = "SendData";
                VARIANT buffer;
                VariantInit(&buffer);
                buffer.vt = VT_BSTR;
                buffer.bstrVal = Utf8ToBstr(args.sendText.c_str());
                call.hresult = control->SendData(buffer, &call.retVal);
                VariantClear(&buffer);
                break;
            }
            // No call is made for what ends up here, so method stays empty and hresult and retVal
            // stay 0; a caller that takes 1 as acceptance sees a refusal.
            default:
                break;
        }
    }
    // Reached by every case, also those that did not pass oper; the marker of an omitted argument
    // owns nothing to free.
    VariantClear(&oper);
    return call;
}
