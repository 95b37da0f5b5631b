// The administration, device attributes and send data methods of IKoruCtrl, and the
// declared-only ones. They run on the control's thread; the outcome of an accepted
// command arrives later as events.
#include <cstring>

#include "control/DeviceAttributeFields.h"
#include "control/KoruCtrl.h"
#include "control/VariantArguments.h"
#include "platform/Process.h"
#include "platform/com/BstrText.h"
#include "support/ErrorCodes.h"
#include "support/Logger.h"
#include "support/SessionDataStore.h"

using namespace platform;

namespace {

constexpr std::uint16_t ADMIN_CODE_3132 = 0x3132;
constexpr std::uint16_t ADMIN_CODE_DOWNLOAD = 0x3033;
constexpr std::uint16_t ADMIN_CODE_BALANCE = 0x3135;
// The iCode and at most 1025 data characters: what one send data message carries.
constexpr UINT SEND_DATA_MIN = GUICMD_SEND_DATA_ICODE_SIZE;
constexpr UINT SEND_DATA_MAX = GUICMD_SEND_DATA_ICODE_SIZE + GUICMD_SEND_DATA_MAX;

}  // namespace

// Only the low 16 bits of AdmCode count, so 0x13132 is treated as 0x3132. The marks are set before
// the command is queued; if queuing fails, AbandonUnsentCommand puts back the ones BeginCommand
// noted in `before`.
HRESULT CKoruCtrl::Administration(LONG AdmCode, VARIANT OperID, LONG* RetVal) {
    if (RetVal == nullptr) return E_POINTER;
    *RetVal = 0;
    const auto code = static_cast<std::uint16_t>(AdmCode & 0xFFFF);
    CommandMarks before{};
    if (!BeginCommand(BusyRule::Administration, code, nullptr, before)) return S_FALSE;
    SessionDataStore& store = SessionDataStore::Instance();
    if (code == ADMIN_CODE_3132) setCmdInProgress(CIP_ADMIN_3132);
    ApplyOperatorId(OperID);
    if (code == ADMIN_CODE_DOWNLOAD) {
        // The text goes into the store before the event is fired, so a handler that reads
        // PrintText finds it there.
        store.SetPrintText("Download");
        FireEvent(DISPID_ONPRINTERTEXT);
    }
    // For code 0x3132 the mark set above stays and bankMode is left as it was. Any other code is
    // marked CIP_ADMIN and turns bankMode on, which makes LocalMode read 0.
    if (cmdInProgress != CIP_ADMIN_3132) {
        setCmdInProgress(CIP_ADMIN);
        setBankMode(true);
    }
    store.ClearDataStore();

    GuiCommand command{};
    command.command = GUICMD_ADMINISTRATION;
    command.payload.administration.AdmCode = code;
    std::memcpy(command.payload.administration.OperID, lastOperID, GUICMD_OPER_ID_SIZE);
    *RetVal = 1;
    if (!SendToController(command)) return AbandonUnsentCommand(before, true, RetVal);
    return S_OK;
}

// The common gate of the administration and transfer commands. It changes no mark itself: on
// success it fills `before` and leaves the caller to set the marks, on refusal it stores an error
// code, fires OnError and leaves `before` untouched. A null traceName keeps the refusal out of the
// log.
bool CKoruCtrl::BeginCommand(BusyRule rule, std::uint16_t admCode, const char* traceName, CommandMarks& before) {
    ForgetEndedController();
    SessionDataStore& store = SessionDataStore::Instance();
    if (!sessionOpen) {
        store.SetLastErrorCode(KORU_ERR_NOT_OPEN);
        FireOnError();
        if (traceName != nullptr) Trace(1, "CKoruCtrl::%s : open not performed", traceName);
        return false;
    }
    const bool transfer = rule == BusyRule::Transfer;
    // A transfer is refused while any command is marked or bankMode is on. An administration
    // command is refused during a 0x3132 command, and during a transfer unless its own code is
    // 0x3132; a plain CIP_ADMIN mark does not stop it.
    const bool refused = transfer ? cmdInProgress > 0 || bankMode
                                  : cmdInProgress == CIP_ADMIN_3132 ||
                                        (cmdInProgress == CIP_TRANSFER && admCode != ADMIN_CODE_3132);
    if (refused) {
        store.SetLastErrorCode(transfer ? KORU_ERR_TRANSACTION_IN_PROGRESS : KORU_ERR_COMMAND_UNDER_WAY);
        FireOnError();
        if (traceName != nullptr) Trace(1, "CKoruCtrl::%s : Another transaction is in progress", traceName);
        return false;
    }
    before = CommandMarks{cmdInProgress, bankMode};
    return true;
}

// Undoes the marks of a command that could not be queued. answerAccepted picks the reply: true
// gives 1 and S_OK, false gives 0 and S_FALSE.
HRESULT CKoruCtrl::AbandonUnsentCommand(const CommandMarks& before, bool answerAccepted, LONG* RetVal) {
    // A Close in the handler of the refusal's OnError has ended the session and cleared the
    // marks already; the command under way before belonged to that session.
    if (sessionOpen) {
        if (cmdInProgress != before.command) setCmdInProgress(before.command);
        if (bankMode != before.bankMode) setBankMode(before.bankMode);
    }
    *RetVal = answerAccepted ? 1 : 0;
    return answerAccepted ? S_OK : S_FALSE;
}

// A closed session is answered here and does not reach BeginCommand. Otherwise the busy rule of
// Administration applies, so a balance is refused while a transfer is marked.
HRESULT CKoruCtrl::Balance(VARIANT OperID, LONG* RetVal) {
    if (RetVal == nullptr) return E_POINTER;
    *RetVal = 0;
    ForgetEndedController();
    if (!sessionOpen) {
        SetLastError(KORU_ERR_NOT_OPEN);
        return S_FALSE;
    }
    return Administration(ADMIN_CODE_BALANCE, OperID, RetVal);
}

// Does not pass through BeginCommand, so no busy rule applies, and cmdInProgress stays as it is;
// only bankMode is turned on. The VARIANT argument is ignored.
HRESULT CKoruCtrl::DeviceAttribute(SHORT OP2, VARIANT, LONG* RetVal) {
    if (RetVal == nullptr) return E_POINTER;
    *RetVal = 0;
    Trace(3, "CKoruCtrl::DeviceAttribute");
    ForgetEndedController();
    if (!sessionOpen) {
        SetLastError(KORU_ERR_NOT_OPEN);
        return S_FALSE;
    }
    Trace(3, "CKoruCtrl::DeviceAttribute() : OP3=%d", OP2);
    // Only the value 1 turns the flag on; 0, 2 or -1 turn it off.
    DeviceAttributeFields::SetBackupSolutionFlag(OP2 == 1);
    // Must be taken before setBankMode, or a failed send would restore the new value instead of
    // the old one.
    const CommandMarks before{cmdInProgress, bankMode};
    setBankMode(true);
    *RetVal = 1;

    GuiCommand command{};
    command.command = GUICMD_DEVICE_ATTRIBUTES;
    if (!SendToController(command)) return AbandonUnsentCommand(before, true, RetVal);
    return S_OK;
}

// The first two characters of the text are the iCode and the rest is data. This command leaves
// cmdInProgress and bankMode alone.
HRESULT CKoruCtrl::SendData(VARIANT buffer, LONG* pRetVal) {
    if (pRetVal == nullptr) return E_POINTER;
    *pRetVal = 0;
    ForgetEndedController();
    if (!sessionOpen) {
        SetLastError(KORU_ERR_NOT_OPEN);
        return S_FALSE;
    }
    BSTR text = nullptr;
    // A variant that holds no text counts as length 0 and so fails the minimum check below.
    const UINT length = VariantArguments::Text(buffer, &text) ? SysStringLen(text) : 0;
    if (length < SEND_DATA_MIN || length > SEND_DATA_MAX) {
        Trace(1, "CKoruCtrl::SendData : buffer refused, not a text of 2 to 1027 characters");
        return S_FALSE;
    }
    char bytes[SEND_DATA_MAX + 1];
    const int converted = BstrToAnsi(text, bytes, sizeof bytes);
    // The earlier check counted characters, this one counts converted bytes. Fewer than two would
    // leave the iCode incomplete and make `converted - 2` negative, which as a size_t is a huge
    // copy length.
    if (converted < static_cast<int>(SEND_DATA_MIN)) return S_FALSE;

    GuiCommand command{};
    command.command = GUICMD_SEND_DATA;
    GuiSendDataPayload& payload = command.payload.sendData;
    payload.iCode[0] = bytes[0];
    payload.iCode[1] = bytes[1];
    // For "12ABC" converted is 5: the iCode is "12", dataLength is 3 and three bytes are copied
    // from index 2.
    payload.dataLength = static_cast<std::int16_t>(converted - 2);
    payload.lastBlock = 1;
    std::memcpy(payload.data, bytes + 2, static_cast<std::size_t>(converted - 2));
    SendToController(command);
    *pRetVal = 1;
    return S_OK;
}

// Answers 0 with S_FALSE whatever the session state, and accepts a null RetVal.
HRESULT CKoruCtrl::AuthorisationDelete(VARIANT, LONG* RetVal) {
    if (RetVal != nullptr) *RetVal = 0;
    return S_FALSE;
}

// The middle pointer is not written, so the caller's value there stays as it was.
HRESULT CKoruCtrl::SendB2B(VARIANT, LONG*, LONG* RetVal) {
    if (RetVal != nullptr) *RetVal = 0;
    return S_FALSE;
}

HRESULT CKoruCtrl::RecvB2B(VARIANT, LONG*, LONG* RetVal) {
    if (RetVal != nullptr) *RetVal = 0;
    return S_FALSE;
}
