// The transfer methods of IKoruCtrl: TransferAmount with the variant-type table,
// TransferAmount_V2, and the fixed-type payment methods built on TransferAmount. They run
// on the control's thread and return once the command is queued for the controller.
#include <cstring>

#include "control/KoruCtrl.h"
#include "control/OperatorId.h"
#include "control/VariantArguments.h"
#include "platform/com/BstrText.h"
#include "support/Logger.h"
#include "support/SessionDataStore.h"
#include "support/ErrorCodes.h"

using namespace platform;

namespace {

// A text of 1 to `capacity` characters goes into the command field; a longer one is dropped
// whole, never cut.
void CopyBoundedText(BSTR text, char* field, int capacity) {
    // A null, empty or overlong text leaves the field as it was, which is all zero in a fresh
    // GuiCommand. The field must hold capacity + 1 bytes, since the conversion is given room for a
    // terminator.
    const UINT length = SysStringLen(text);
    if (length < 1 || length > static_cast<UINT>(capacity)) return;
    BstrToAnsi(text, field, capacity + 1);
}

bool IsByte(std::int32_t value) { return value >= 0 && value <= 255; }

}  // namespace

// An argument without text leaves lastOperID alone, so the last id given is used again. "12" is
// stored as "12" and two spaces.
void CKoruCtrl::ApplyOperatorId(const VARIANT& operId) {
    BSTR text = nullptr;
    if (!VariantArguments::Text(operId, &text)) return;
    char converted[16];
    const int length = BstrToAnsi(text, converted, sizeof converted);
    FormatOperatorId(converted, static_cast<std::size_t>(length), lastOperID);
}

HRESULT CKoruCtrl::TransferAmount(VARIANT type, VARIANT OperID, LONG TotalAmount, LONG totalPurchaseAmount,
                                  LONG topUpAmount, BSTR topUpDetails, BSTR data, LONG* RetVal) {
    if (RetVal == nullptr) return E_POINTER;
    *RetVal = 0;
    GuiCommand command{};
    command.command = GUICMD_TRANSFER_AMOUNT;
    std::int32_t number = 0;
    const bool hasNumber = VariantArguments::TypeNumber(type, &number);
    Trace(1, "TransferAmount input from ECR : Type=%02X TotalAmount=%d totalPurchaseAmount=%d topUpAmount=%d",
          hasNumber ? static_cast<unsigned>(number & 0xFF) : 0u, TotalAmount, totalPurchaseAmount, topUpAmount);

    CommandMarks before{};
    if (!BeginCommand(BusyRule::Transfer, 0, "TransferAmount", before)) return S_FALSE;
    SessionDataStore& store = SessionDataStore::Instance();
    if (!hasNumber || !IsByte(number)) {
        store.SetLastErrorCode(KORU_ERR_INVALID_TYPE);
        Trace(1, "CKoruCtrl::TransferAmount : invalid parameter");
        return S_FALSE;
    }
    const LONG sentPurchaseAmount = number == 0x33 ? totalPurchaseAmount : 0;
    if (!AmountsInRange("TransferAmount", {TotalAmount, sentPurchaseAmount, topUpAmount})) return S_FALSE;

    *RetVal = 1;
    setBankMode(true);
    store.ClearDataStore();
    setCmdInProgress(CIP_TRANSFER);
    ApplyOperatorId(OperID);

    GuiTransferAmountPayload& payload = command.payload.transferAmount;
    payload.type1 = number;
    payload.amount1 = TotalAmount;
    payload.type2 = 0x30;
    payload.amount2 = sentPurchaseAmount;
    payload.type3 = 0x30;
    payload.amount3 = topUpAmount;
    std::memcpy(payload.OperID, lastOperID, OPER_ID_SIZE);
    CopyBoundedText(data, payload.data, GUICMD_DATA_TEXT_SIZE);
    CopyBoundedText(topUpDetails, payload.details, GUICMD_DETAILS_TEXT_SIZE);

    Trace(3, "CKoruCtrl::TransferAmount : sending command to eventController");
    if (SendToController(command)) return S_OK;
    return AbandonUnsentCommand(before, false, RetVal);
}

HRESULT CKoruCtrl::TransferAmount_V2(BSTR OperID, LONG type1, LONG amount1, LONG type2, LONG amount2, LONG type3,
                                     LONG amount3, BSTR data, BSTR articleDetails, LONG* RetVal) {
    if (RetVal == nullptr) return E_POINTER;
    *RetVal = 0;
    GuiCommand command{};
    command.command = GUICMD_TRANSFER_AMOUNT;
    Trace(1, "TransferAmount_V2 input from ECR");

    CommandMarks before{};
    if (!BeginCommand(BusyRule::Transfer, 0, "TransferAmount_V2", before)) return S_FALSE;
    SessionDataStore& store = SessionDataStore::Instance();
    if (!IsByte(type1)) {
        store.SetLastErrorCode(KORU_ERR_INVALID_TYPE);
        Trace(1, "CKoruCtrl::TransferAmount_V2 : invalid parameter type1");
        return S_FALSE;
    }
    const UINT operIdLength = SysStringLen(OperID);
    if (operIdLength < 1 || operIdLength > OPER_ID_SIZE) return E_INVALIDARG;
    char operId[16];
    const int converted = BstrToAnsi(OperID, operId, sizeof operId);
    FormatOperatorId(operId, static_cast<std::size_t>(converted), lastOperID);
    if (!IsByte(type2)) {
        store.SetLastErrorCode(KORU_ERR_INVALID_TYPE);
        Trace(1, "CKoruCtrl::TransferAmount_V2 : invalid parameter type2");
        return S_FALSE;
    }
    if (!IsByte(type3)) {
        store.SetLastErrorCode(KORU_ERR_INVALID_TYPE);
        Trace(1, "CKoruCtrl::TransferAmount_V2 : invalid parameter type3");
        return S_FALSE;
    }
    if (!AmountsInRange("TransferAmount_V2", {amount1, amount2, amount3})) return S_FALSE;

    setBankMode(true);
    store.ClearDataStore();
    setCmdInProgress(CIP_TRANSFER);

    GuiTransferAmountPayload& payload = command.payload.transferAmount;
    payload.type1 = type1;
    payload.amount1 = amount1;
    payload.type2 = type2;
    payload.amount2 = amount2;
    payload.type3 = type3;
    payload.amount3 = amount3;
    std::memcpy(payload.OperID, lastOperID, OPER_ID_SIZE);
    CopyBoundedText(data, payload.data, GUICMD_DATA_TEXT_SIZE);
    CopyBoundedText(articleDetails, payload.details, GUICMD_DETAILS_TEXT_SIZE);

    Trace(3, "CKoruCtrl::TransferAmount_V2 : sending command to eventController");
    if (SendToController(command)) {
        *RetVal = 1;
        return S_OK;
    }
    return AbandonUnsentCommand(before, false, RetVal);
}

bool CKoruCtrl::AmountsInRange(const char* traceName, std::initializer_list<LONG> amounts) {
    for (const LONG amount : amounts) {
        if (amount >= 0) continue;
        SessionDataStore::Instance().SetLastErrorCode(KORU_ERR_AMOUNT_OUT_OF_RANGE);
        Trace(1, "CKoruCtrl::%s : amount %ld refused, not 0 to 2147483647", traceName, static_cast<long>(amount));
        FireOnError();
        return false;
    }
    return true;
}

// Wraps the type character in a VT_I1 variant, the form TransferAmount takes. The top-up amount is
// 0 and both texts are null, so CopyBoundedText leaves their fields empty.
HRESULT CKoruCtrl::FixedTypeTransfer(char type, LONG amount, LONG purchaseAmount, const VARIANT& operId,
                                     LONG* RetVal) {
    VARIANT typeValue;
    VariantInit(&typeValue);
    typeValue.vt = VT_I1;
    typeValue.cVal = type;
    return TransferAmount(typeValue, operId, amount, purchaseAmount, 0, nullptr, nullptr, RetVal);
}

// Like the methods below, it adds no checks of its own: the session test, the busy rule, the
// RetVal answer and the fallback to the last operator id are those of TransferAmount.
HRESULT CKoruCtrl::Purchase(LONG Amount, VARIANT OperID, LONG* RetVal) {
    return FixedTypeTransfer('0', Amount, 0, OperID, RetVal);
}

HRESULT CKoruCtrl::Return(LONG Amount, VARIANT OperID, LONG* RetVal) {
    return FixedTypeTransfer('1', Amount, 0, OperID, RetVal);
}

HRESULT CKoruCtrl::Reversal(LONG Amount, VARIANT OperID, LONG* RetVal) {
    return FixedTypeTransfer('2', Amount, 0, OperID, RetVal);
}

// '3' is 0x33, the one type for which TransferAmount passes the purchase amount on: Total goes
// into amount1 and Purchase into amount2.
HRESULT CKoruCtrl::Cashback(LONG Total, LONG Purchase, VARIANT OperID, LONG* RetVal) {
    return FixedTypeTransfer('3', Total, Purchase, OperID, RetVal);
}

HRESULT CKoruCtrl::Authorisation(LONG Amount, VARIANT OperID, LONG* RetVal) {
    return FixedTypeTransfer('4', Amount, 0, OperID, RetVal);
}

HRESULT CKoruCtrl::Capture(LONG Amount, VARIANT OperID, LONG* RetVal) {
    return FixedTypeTransfer('5', Amount, 0, OperID, RetVal);
}

HRESULT CKoruCtrl::AddTips(LONG Amount, VARIANT OperID, LONG* RetVal) {
    return FixedTypeTransfer('7', Amount, 0, OperID, RetVal);
}

HRESULT CKoruCtrl::Deposit(LONG Amount, VARIANT OperID, LONG* RetVal) {
    return FixedTypeTransfer('8', Amount, 0, OperID, RetVal);
}

HRESULT CKoruCtrl::Withdraw(LONG Amount, VARIANT OperID, LONG* RetVal) {
    return FixedTypeTransfer('9', Amount, 0, OperID, RetVal);
}
