// CKoruCtrl, the control object the cash register creates: the dual interface IKoruCtrl
// (properties and payment methods), the event source _IKoruCtrlEvents, and the internal
// interface _IKoruInternal through which the session controller's thread raises events.
// Everything here runs on the thread that created the control (a single-threaded
// apartment), which must keep pumping while a session is open; the controller's Kick
// calls reach it as queued calls run while that thread pumps.
#pragma once

#include <initializer_list>

#include <atomic>
#include <cstdint>

#include "platform/Canvas.h"
#include "control/IKoruCtrl.h"
#include "controller/KoruInternal.h"
#include "controller/KoruEventController.h"
#include "messages/GuiCommand.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/ControlFramework.h"

// Values of cmdInProgress: the control command under way.
constexpr std::int16_t CIP_NONE = 0;
constexpr std::int16_t CIP_OPEN = 1;
constexpr std::int16_t CIP_CLOSE = 2;
constexpr std::int16_t CIP_ADMIN_3132 = 3;
constexpr std::int16_t CIP_ADMIN = 4;
constexpr std::int16_t CIP_TRANSFER = 5;

class CKoruCtrl final : public IKoruCtrl, public _IKoruInternal, public platform::IConnectionPointContainer {
public:
    using DWORD = platform::DWORD;
    using HANDLE = platform::HANDLE;
    using ULONG = platform::ULONG;
    using UINT = platform::UINT;
    using WORD = platform::WORD;
    using LCID = platform::LCID;
    using DISPID = platform::DISPID;
    using REFIID = platform::REFIID;

    // How Open waits for the controller to report ready; tests replace it so the
    // 10000 ms limit needs no real wait. Null restores the plain wait.
    using ReadyWait = DWORD (*)(HANDLE event, DWORD timeoutMs);
    static void SetReadyWait(ReadyWait wait);
    static constexpr DWORD CONTROLLER_READY_TIMEOUT_MS = 10000;
    // Upper bound of Close's wait for the controller thread to end; its stop sequence takes
    // a few seconds at most (the serial comm thread's 5 s is the longest part). Tests set
    // a shorter one; 0 restores it.
    static constexpr DWORD CONTROLLER_STOP_TIMEOUT_MS = 20000;
    static void SetStopLimitMs(DWORD milliseconds);

    // The Version property; the cash register compares its first 23 characters.
    // "KORU - Version 00.01.25, Koru for " and the platform's name.
    static const char* VersionText();

    CKoruCtrl();
    CKoruCtrl(const CKoruCtrl&) = delete;
    CKoruCtrl& operator=(const CKoruCtrl&) = delete;

    // IUnknown, shared by all three interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch: every member by its DISPID (KoruCtrlDispatch.cpp).
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, platform::ITypeInfo** typeInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, platform::LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* dispids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, platform::DISPPARAMS* params,
                                     VARIANT* result, platform::EXCEPINFO* exception, UINT* argumentError) override;

    // IConnectionPointContainer: the event point _IKoruCtrlEvents, and the framework's
    // property notification point.
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(platform::IEnumConnectionPoints** points) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, platform::IConnectionPoint** point) override;

    // Session lifecycle (KoruCtrl.cpp). Close inside the handler of an event the controller
    // raised (a Kick call) queues the stop and returns at once, since the controller waits
    // for that handler; the next Open or Close, or the destructor, joins the thread. Inside
    // the OnError of a command refused on this thread no controller waits, and Close stops
    // the controller before it returns, as everywhere else.
    HRESULT STDMETHODCALLTYPE Open(LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE Close(LONG* RetVal) override;

    // Properties (KoruCtrlProperties.cpp).
    HRESULT STDMETHODCALLTYPE get_CommPort(SHORT* pVal) override;
    HRESULT STDMETHODCALLTYPE put_CommPort(SHORT newVal) override;
    HRESULT STDMETHODCALLTYPE get_CommSettings(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_DisplayText(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_PrintText(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Timestamp(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_CardData(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_LoyaltyInfo(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_LoyaltyInfo(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_VendorInfo(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_VendorInfo(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_LastError(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_LocalMode(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Active(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Version(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_LocalModeResult(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_LocalModeIssuer(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_VerificationMethod(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_SessionNumber(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_BackupSolution(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_TerminalID(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_TerminalID(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Term_sw_version(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_PrinterWidth(SHORT newVal) override;
    HRESULT STDMETHODCALLTYPE put_DisableLombaDialog(SHORT newVal) override;
    HRESULT STDMETHODCALLTYPE put_ECR_Cutter(SHORT newVal) override;
    HRESULT STDMETHODCALLTYPE get_Site(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_StanAuth(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ManualCardData(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE put_ExpiryDate(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_AuthorisationOutput(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_AuthorisationInput(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_OperID(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_OperID(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE put_CountryCode(SHORT newVal) override;
    HRESULT STDMETHODCALLTYPE get_ReceivedSendData(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_SendDataResponse(SHORT newVal) override;
    HRESULT STDMETHODCALLTYPE get_CardStatus(SHORT* pVal) override;
    HRESULT STDMETHODCALLTYPE get_LastStatus(SHORT* pVal) override;
    HRESULT STDMETHODCALLTYPE get_PinKeys(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_CVC(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_PrintSignature(SHORT* pVal) override;
    HRESULT STDMETHODCALLTYPE get_SystemStatus(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_CardReaderStatus(SHORT* pVal) override;
    HRESULT STDMETHODCALLTYPE put_MaxPrintSize(SHORT newVal) override;
    HRESULT STDMETHODCALLTYPE get_PrintLine(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_TotalAmount(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_ResultAcc(SHORT* pVal) override;
    HRESULT STDMETHODCALLTYPE get_LocalModeResultData(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ECRSystemVersionNumber(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_ECRSystemVersionNumber(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_MsgRouterOn(SHORT newVal) override;
    HRESULT STDMETHODCALLTYPE put_MsgRouterIpAddress(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE put_MsgRouterPort(SHORT newVal) override;

    // Payment and administration methods (KoruCtrlMethods.cpp, KoruCtrlTransfer.cpp).
    HRESULT STDMETHODCALLTYPE Purchase(LONG Amount, VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE Return(LONG Amount, VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE Reversal(LONG Amount, VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE Withdraw(LONG Amount, VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE Cashback(LONG Total, LONG Purchase, VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE Administration(LONG AdmCode, VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE DeviceAttribute(SHORT OP2, VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE Deposit(LONG Amount, VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE AddTips(LONG Amount, VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE Authorisation(LONG Amount, VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE Capture(LONG Amount, VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE SendB2B(VARIANT buffer, LONG* len, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE RecvB2B(VARIANT buffer, LONG* len, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE AuthorisationDelete(VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE Balance(VARIANT OperID, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE SendData(VARIANT buffer, LONG* pRetVal) override;
    HRESULT STDMETHODCALLTYPE TransferAmount(VARIANT type, VARIANT OperID, LONG TotalAmount, LONG totalPurchaseAmount,
                                             LONG topUpAmount, BSTR topUpDetails, BSTR data, LONG* RetVal) override;
    HRESULT STDMETHODCALLTYPE TransferAmount_V2(BSTR OperID, LONG type1, LONG amount1, LONG type2, LONG amount2,
                                                LONG type3, LONG amount3, BSTR data, BSTR articleDetails,
                                                LONG* RetVal) override;

    // _IKoruInternal (KoruCtrlEvents.cpp).
    HRESULT STDMETHODCALLTYPE KickOnDisplayText() override;
    HRESULT STDMETHODCALLTYPE KickOnPrintText() override;
    HRESULT STDMETHODCALLTYPE KickOnLocalMode() override;
    HRESULT STDMETHODCALLTYPE KickOnError() override;
    HRESULT STDMETHODCALLTYPE KickOnSendDataReceived() override;
    HRESULT STDMETHODCALLTYPE KickOnRcvB2B() override;

    // The placeholder shown while a form is designed.
    void OnDraw(Canvas& canvas, const CanvasRect& bounds);

    void setCmdInProgress(std::int16_t newVal);
    std::int16_t getCmdInProgress() const { return cmdInProgress; }
    void setBankMode(bool newVal);
    bool getBankMode() const { return bankMode; }
    bool isSessionOpen() const { return sessionOpen; }

private:
    ~CKoruCtrl();

    // Open's failure: code stored, OnError raised, RetVal 0, marks cleared when asked, trace.
    HRESULT FailOpen(std::int32_t code, const char* trace, bool clearCommand, LONG* RetVal);
    // Hands a command to the running controller; false when it was refused or when no
    // controller runs any more (the session is then marked closed).
    bool SendToController(const GuiCommand& command);
    // Queues the close command without the waits for the terminal; true when it is queued or
    // the loop was told to stop by its flag.
    bool QueueStop(CKoruEventController& controller);
    // True while a controller thread exists that has not ended.
    bool ControllerRunning();
    // Ends the controller thread, bounded: closeQueued says a close command is on its way.
    void StopController(bool closeQueued);
    // When the controller ended by itself while the session counted as open, the session
    // is over: marks cleared, sessionOpen false.
    void ForgetEndedController();
    // Clears ManualCardData, ExpiryDate and CVC: card data of the cash register that no one
    // reads back must not stay in memory after the transaction it was given for.
    void WipeManualCardData();

    void FireEvent(DISPID dispid, platform::DISPPARAMS* params = nullptr);
    void FireOnError() { FireEvent(DISPID_ONERROR); }
    void FireOnLocalMode(LONG result, LONG issuerId);

    // The marks a command sets (cmdInProgress, bankMode) as they were before it.
    struct CommandMarks {
        std::int16_t command;
        bool bankMode;
    };
    // What refuses a new command while another is under way: for a transfer any command or
    // bank mode (2007); for an administration a 0x3132 one, or a transfer unless the new
    // code is 0x3132 (6003).
    enum class BusyRule { Transfer, Administration };
    // The guard at the start of a transfer or administration: false, with the code stored
    // and OnError raised, when the session is not open or the command under way refuses it.
    // `traceName` names the method in the level-1 refusal traces; null writes none. On
    // success `before` holds the marks as they are now.
    bool BeginCommand(BusyRule rule, std::uint16_t admCode, const char* traceName, CommandMarks& before);
    // False, with KORU_ERR_AMOUNT_OUT_OF_RANGE stored and OnError raised, when an amount the
    // command would send is negative: the terminal would read it as a number above 2^31.
    bool AmountsInRange(const char* traceName, std::initializer_list<LONG> amounts);
    // A command that could not be queued will never be answered, so its marks go back to
    // `before`. The answer is RetVal 0 and S_FALSE, or RetVal 1 and S_OK when the method
    // reports acceptance whatever the queueing answered.
    HRESULT AbandonUnsentCommand(const CommandMarks& before, bool answerAccepted, LONG* RetVal);

    // The operator id rules: a text argument replaces lastOperID, anything else keeps it.
    void ApplyOperatorId(const VARIANT& operId);
    HRESULT FixedTypeTransfer(char type, LONG amount, LONG purchaseAmount, const VARIANT& operId, LONG* RetVal);
    // Returns a text to the caller as a new string; S_FALSE with a null string when none
    // could be allocated.
    static HRESULT ReturnText(const char* text, int length, BSTR* out);
    HRESULT ReturnStoredMessage(const unsigned char* bytes, std::int32_t length, BSTR* out);

    // Marks the time a Kick method runs for the controller, which waits for it meanwhile.
    class KickScope {
    public:
        explicit KickScope(CKoruCtrl& control);
        ~KickScope();
        KickScope(const KickScope&) = delete;
        KickScope& operator=(const KickScope&) = delete;

    private:
        CKoruCtrl& m_control;
    };
    // What KickOnError does, for an error of this thread's own where no controller waits.
    void RaiseOwnError();

    std::atomic<ULONG> m_references{1};
    // Kick calls of the controller under way on this thread: the controller waits for their
    // handlers, so a Close inside one must not wait for the controller.
    int m_kickDepth = 0;
    // Set when Close could not join the controller: whatever that controller still calls
    // is dropped here. No new session starts before it has ended, so it is cleared then.
    bool m_controllerCutOff = false;
    platform::CConnectionPoint m_events;
    // The container-facing interfaces and, where there is a type library, the dispatch.
    platform::CControlFramework m_framework;

    std::int16_t cmdInProgress = CIP_NONE;
    char lastOperID[5] = {};
    // Put-only card data of the cash register, kept here alone and wiped after every result.
    char manualCardData[20] = {};
    char expiryDate[5] = {};
    char cvc[4] = {};
    bool sessionOpen = false;
    bool bankMode = false;
    std::int16_t countryCode = 0;
    // Why the device attributes could not be built at construction (an error code), 0 when
    // they were: Open refuses while it is set.
    std::int32_t deviceAttributesFailure = 0;
};
