#include "controller/KoruEventController.h"

#include <algorithm>
#include <cstring>

#include "controller/HostRelay.h"
#include "controller/LinkSelection.h"
#include "controller/ReconcilliationReport.h"
#include "controller/SessionChannel.h"
#include "host/HostTcpBackEnd.h"
#include "link/ComRouter.h"
#include "messages/CommandCodes.h"
#include "messages/EcrAdministrationMessage.h"
#include "messages/EcrDisplayTextMessage.h"
#include "messages/EcrLocalModeMessage.h"
#include "messages/EcrPrintTextMessage.h"
#include "messages/EcrReceivedSendDataMessage.h"
#include "messages/EcrResponseMessage.h"
#include "messages/EcrSendDataMessage.h"
#include "messages/EcrStatusResponseMessage.h"
#include "messages/EcrTransferAmountMessage.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "messages/LocalModeResultView.h"
#include "support/CardDataMask.h"
#include "support/ErrorCodes.h"
#include "support/Logger.h"
#include "support/PortSetting.h"
#include "support/SessionDataStore.h"

namespace {

// These must match the order of the handles in waitSet. When several are signalled the wait
// returns the lowest index, so the link is served before the host and the host before the GUI.
constexpr int WAIT_INDEX_LINK = 0;
constexpr int WAIT_INDEX_HOST = 1;
constexpr int WAIT_INDEX_GUI = 2;
constexpr int WAIT_COUNT = 3;


constexpr const char* TEXT_LINK_BROKEN = "BRUDD MED TERMINALEN";

// Codes the terminal sends that carry nothing after the code: 'C' asks for more time,
// 'F' is refused.
constexpr unsigned char CODE_MORE_TIME = 0x43;
constexpr unsigned char CODE_REFUSED_F = 0x46;

void TraceSendingTransferAmount(const EcrTransferAmountMessage& message) {
    Trace(3,
          "CKoruEventController::HandleEventFromGUI() : sending Transfer Amount to ITU, Type=%d, TotalAmount=%d "
          "PurchaseAmount=%d",
          message.GetType1(), message.GetAmount1(), message.GetAmount2());
}

}  // namespace

CKoruEventController::CKoruEventController(SessionChannel& sessionChannel, std::int32_t answerTimeoutMs,
                                           std::int32_t hostReplyLimitMs)
    : channel(sessionChannel), exchange(answerTimeoutMs), hostReplyLimit(hostReplyLimitMs) {
    channel.stopEventLoop = false;
}

CKoruEventController::~CKoruEventController() { exchange.Attach(nullptr); }

// ---------------------------------------------------------------------------------------
// Start-up, loop and stop

std::int32_t CKoruEventController::EventLoop(_IKoruInternal* internal) {
    if (!StartUp(internal)) return 1;
    const platform::HANDLE waitSet[WAIT_COUNT] = {commReport.hEvent, hostTcpBackEnd->Report().hEvent,
                                                  channel.hGuiCommandEvent};
    if (!platform::SetEvent(channel.hKoruEventController)) {
        Trace(1, "SetEvent(hKoruEventController) failed (%d)\n", static_cast<int>(platform::GetLastError()));
        TerminalError(KORU_ERR_SET_EVENT_FAILED, "SET EVENT FAILED");
        ReleaseAfterFailedStart();
        return 1;
    }
    while (!channel.stopEventLoop) {
        Trace(3, "CKoruEventController::EventLoop() about to call WaitForMultipleObjects");
        const std::int32_t limit = exchange.WaitLimit();
        const platform::DWORD result = platform::WaitForMultipleObjects(
            WAIT_COUNT, waitSet, limit < 0 ? platform::INFINITE : static_cast<platform::DWORD>(limit));
        HandleWaitResult(result, waitSet);
    }
    StopSequence();
    return 0;
}

bool CKoruEventController::StartUp(_IKoruInternal* internal) {
    channel.stopEventLoop = false;
    exchange.Attach(&channel);
    exchange.Reset();
    internalInterface = internal;

    if (!StartComType(commReport, 1)) {
        Trace(1, "CKoruEventController::EventLoop() : Feil i initialisering av CommRuts");
        ReleaseAfterFailedStart();
        return false;
    }
    platform::GetPrivateProfileStringA("HOST", "HostIpAddress", "", hostIpAddress, sizeof hostIpAddress,
                                       platform::KORU_INI_FILE);
    if (hostIpAddress[0] == '\0') {
        Trace(1,
              "CKoruEventController::EventLoop() ERROR: Could not find parameter HostIpAddress in Section HOST in ini "
              "file");
    }
    hostPort = ReadPortSetting("HOST", "HostPort", 0, "CKoruEventController::EventLoop()");
    if (hostPort == 0) {
        Trace(1, "CKoruEventController::EventLoop() ERROR: Could not find parameter HostPort in Section HOST in ini file");
    }
    journal.ConfigureFromSettings();
    journal.SilenceWhen(&channel.cutOff);

    hostTcpBackEnd = new HostTcpBackEnd(hostReplyLimit);
    if (!hostTcpBackEnd->StartUp()) {
        ReleaseAfterFailedStart();
        return false;
    }
    return true;
}

void CKoruEventController::HandleWaitResult(platform::DWORD result, const platform::HANDLE* waitSet) {
    if (result == platform::WAIT_OBJECT_0 + WAIT_INDEX_LINK) {
        platform::ResetEvent(commReport.hEvent);
        HandleEventFromITU();
    } else if (result == platform::WAIT_OBJECT_0 + WAIT_INDEX_HOST) {
        platform::ResetEvent(waitSet[WAIT_INDEX_HOST]);
        HandleEventFromHostTcpBackEnd();
    } else if (result == platform::WAIT_OBJECT_0 + WAIT_INDEX_GUI) {
        platform::ResetEvent(channel.hGuiCommandEvent);
        HandleEventFromGUI();
        if (guiCommandQueue.GetNumberOfMessagesInQueue() > 0) {
            Trace(3, "CKoruEventController::EventLoop() : guiCommandQueue->GetNumberOfMessagesInQueue() > 0");
            platform::SetEvent(channel.hGuiCommandEvent);
        }
    } else if (result == platform::WAIT_TIMEOUT) {
        Trace(1, "CKoruEventController::EventLoop() CKoruEventController::EventLoop() WAIT_TIMEOUT");
        exchange.SetTerminalHost(false);
        TerminalError(KORU_ERR_TERMINAL_SILENT, TEXT_LINK_BROKEN);
        DisconnectLinks();
    } else {
        Trace(1, "CKoruEventController::EventLoop() ERROR default reached");
    }
}

void CKoruEventController::StopSequence() {
    // A close right after a result ends the loop before it takes the report of the answer
    // that went to the terminal; that report still confirms the result in the journal.
    std::int32_t reason = 0;
    std::int32_t linkError = 0;
    while (commReport.Take(reason, linkError)) {
        if (reason == CR_MESSAGE_SENT) journal.RecordDelivered();
    }
    journal.RecordClose();
    Trace(3, " CKoruEventController::EventLoop() stopping3");
    delete comType;
    comType = nullptr;
    Trace(3, " CKoruEventController::EventLoop() stopping4");
    delete hostTcpBackEnd;
    hostTcpBackEnd = nullptr;
    platform::CloseHandle(commReport.hEvent);
    commReport.hEvent = nullptr;
    Trace(3, " CKoruEventController::EventLoop() stopping5");
    Trace(3, "CKoruEventController::EventLoop() Signalling stopped state to GUI");
    exchange.Attach(nullptr);
    platform::SetEvent(channel.hGuiCommandEvent);
    platform::SetEvent(channel.hKoruEventControllerStopped);
    platform::SetEvent(channel.hFlagsChanged);
    Trace(3, "CKoruEventController::EventLoop() * * * * * * * * STOPPED * * * * * * * * * *");
}

// The exit of a failed start-up: whatever was created goes, threads included, and the
// stop is signalled, so nothing of this controller outlives EventLoop.
void CKoruEventController::ReleaseAfterFailedStart() {
    delete comType;
    comType = nullptr;
    delete hostTcpBackEnd;
    hostTcpBackEnd = nullptr;
    if (commReport.hEvent != nullptr) platform::CloseHandle(commReport.hEvent);
    commReport.hEvent = nullptr;
    exchange.Attach(nullptr);
    platform::SetEvent(channel.hKoruEventControllerStopped);
    platform::SetEvent(channel.hFlagsChanged);
}

bool CKoruEventController::StartComType(CommReport& report, std::int32_t traceSwitch) {
    // One link at a time: the pointer must be null again, as both ways out of EventLoop leave it,
    // before a new link can be created.
    if (comType != nullptr) {
        Trace(1, "ERROR !!! CommRuts already opened!!");
        return false;
    }
    comType = CreateComType(report, traceSwitch);
    if (comType == nullptr) {
        Trace(1, "CKoruEventController::StartComType() : Unable to create the ComType object !!!");
        return false;
    }
    // Worked out once here, because DisconnectLinks treats the router link differently from the
    // others.
    routerLink = dynamic_cast<CComRouter*>(comType) != nullptr;
    return true;
}

void CKoruEventController::DisconnectLinks() {
    comType->Disconnect();
    EndHostTraffic();
    // The router connection just closed was the terminal's only way to end its host traffic
    // with "14", and a busy refusal never connects again: busy ends with the connection.
    if (routerLink && exchange.TerminalHost()) exchange.SetTerminalHost(false);
}

// ---------------------------------------------------------------------------------------
// GUI commands

void CKoruEventController::HandleEventFromGUI() {
    GuiCommand guiCommand{};
    if (!guiCommandQueue.GetNextCommandFromQueue(guiCommand)) {
        TerminalError(KORU_ERR_GET_COMMAND_FAILED,
                      "CKoruEventController::HandleEventFromGUI() GetNextCommandFromQueue failed");
        return;
    }
    journal.RecordGuiCommand(guiCommand);
    switch (guiCommand.command) {
        case GUICMD_OPEN:
            OpenLinkAndSendDeviceAttributes();
            break;
        case GUICMD_CLOSE:
            Trace(3, "CKoruEventController::HandleEventFromGUI() : Closing Koru");
            channel.stopEventLoop = true;
            break;
        case GUICMD_TRANSFER_AMOUNT: {
            const EcrTransferAmountMessage message(guiCommand.payload.transferAmount);
            SendWhenConnected(message, "CKoruEventController::HandleEventFromGUI: GUICMD_TRANSFER_AMOUNT Connect failed",
                              true, [&message] { TraceSendingTransferAmount(message); });
            break;
        }
        case GUICMD_SEND_DATA:
            SendWhenConnected(EcrSendDataMessage(guiCommand.payload.sendData),
                              "CKoruEventController::HandleEventFromGUI: GUICMD_ADMINISTRATION Connect failed", false,
                              [] { Trace(3, "CKoruEventController::HandleEventFromGUI() : sending SendData to ITU"); });
            break;
        case GUICMD_ADMINISTRATION: {
            const EcrAdministrationMessage message(guiCommand.payload.administration);
            SendWhenConnected(message, "CKoruEventController::HandleEventFromGUI: GUICMD_ADMINISTRATION Connect failed",
                              true, [&message] {
                                  Trace(3, "CKoruEventController::HandleEventFromGUI() : Sending Admin cmd %d",
                                        static_cast<int>(message.GetAdmCode()));
                              });
            break;
        }
        case GUICMD_DEVICE_ATTRIBUTES:
            SendDeviceAttributesCommand();
            break;
        default:
            Trace(1, "CKoruEventController::HandleEventFromGUI() : ERR_INTERNAL_NOT_IMPLEMENTED guiCommand.command=%d",
                  guiCommand.command);
            TerminalError(KORU_ERR_INVALID_COMMAND, "CKoruEventController::HandleEventFromGUI() Ugyldig kommando mottatt");
            break;
    }
}

void CKoruEventController::OpenLinkAndSendDeviceAttributes() {
    // From here until the terminal's answer, every error reported ends the controller.
    exchange.Begin(ExchangeKind::OPEN, false, commReport.Posted());
    if (comType->Open() != 0) {
        Trace(1, "CKoruEventController::HandleEventFromGUI() Open comType failed: %s", comType->errorText);
        TerminalError(KORU_ERR_PORT_OPEN_FAILED, comType->errorText);
    } else if (!comType->Connect()) {
        Trace(1, "CKoruEventController::SendDeviceAttributesToITU() : Connection to QVTMsgRouter failed");
        TerminalError(KORU_ERR_CONNECT_FAILED, "Connection to QVTMsgRouter failed");
    } else {
        Trace(3, "CKoruEventController::HandleEventFromGUI() : Open");
        exchange.Begin(ExchangeKind::OPEN, false, commReport.Posted());
        SendDeviceAttributesToITU();
    }
}

void CKoruEventController::SendDeviceAttributesCommand() {
    if (exchange.AwaitingDeviceAttributesAnswer()) return;
    if (comType->Connect()) {
        Trace(3, "CKoruEventController::HandleEventFromGUI() : sending DA to ITU");
        exchange.Begin(ExchangeKind::DEVICE_ATTRIBUTES, false, commReport.Posted());
        SendDeviceAttributesToITU();
    } else {
        TerminalError(KORU_ERR_CONNECT_FAILED,
                      "CKoruEventController::HandleEventFromGUI: GUICMD_DEVICE_ATTRIBUTES Connect failed");
    }
}

template <typename TraceSending>
void CKoruEventController::SendWhenConnected(const EcrMessage& message, const char* failText, bool startsTransaction,
                                             TraceSending traceSending) {
    if (exchange.TerminalHost()) {
        HandleTerminalBusy();
    } else if (comType->Connect()) {
        traceSending();
        exchange.Begin(ExchangeKind::COMMAND, startsTransaction, commReport.Posted());
        SendMessageToITU(message);
    } else {
        TerminalError(KORU_ERR_CONNECT_FAILED, failText);
    }
}

// Refuses a command without going through TerminalError, so the last error code, the
// acknowledgement mark and the timeout stay as they are for the traffic still running. The till
// gets an empty result, and commands queued behind the refused one are dropped too.
void CKoruEventController::HandleTerminalBusy() {
    Trace(1, "CKoruEventController::HandleEventFromGUI() Terminal opptatt");
    journal.RecordError(KORU_ERR_TRANSACTION_IN_PROGRESS);
    SessionDataStore& store = SessionDataStore::Instance();
    store.SetLocalModeResult(EmptyLocalModeResult());
    store.SetDisplayText("Terminal opptatt ADM");
    guiCommandQueue.ClearQueue();
    // Both values are in the store before the first notification, so the handler of either one
    // finds them up to date.
    internalInterface->KickOnDisplayText();
    internalInterface->KickOnLocalMode();
}

void CKoruEventController::SendMessageToITU(const EcrMessage& message) {
    LinkMessage bytes{};
    message.GetByteArray(bytes);
    const unsigned char code = message.GetCommandCode();
    if (code != CMD_RESPONSE && code != CMD_STATUS_REQ_RESP) exchange.AwaitAck();
    if (comType->SendMessage(bytes) && code == CMD_TRANSFER_AMOUNT) {
        paymentAcceptance.Sent(static_cast<const EcrTransferAmountMessage&>(message).GetAmount1());
    }
}

// Sends the stored attributes as raw bytes, past SendMessageToITU, so no acknowledgement is marked
// as awaited. Where an answer is expected, the caller sets darPending.
void CKoruEventController::SendDeviceAttributesToITU() {
    unsigned char attributes[DEVICE_ATTRIBUTES_SIZE];
    SessionDataStore::Instance().GetDeviceAttributes(attributes);
    LinkMessage bytes{};
    std::memcpy(bytes.data, attributes, DEVICE_ATTRIBUTES_SIZE);
    bytes.length = DEVICE_ATTRIBUTES_SIZE;
    comType->SendMessage(bytes);
}

// ---------------------------------------------------------------------------------------
// Terminal messages

void CKoruEventController::HandleEventFromITU() {
    std::int32_t reason = 0;
    std::int32_t dwError = 0;
    std::uint64_t number = 0;
    // Every report, in the order the link posted it; no report is ever dropped, so each
    // received message is taken with its own. A handler that stops the loop ends the
    // round, since nothing is handled after the stop.
    while (!channel.stopEventLoop && commReport.Take(reason, dwError, &number)) {
        HandleCommReport(reason, dwError, number);
    }
}

void CKoruEventController::HandleCommReport(std::int32_t reason, std::int32_t dwError, std::uint64_t number) {
    if (reason == CR_MESSAGE_RECEIVED) {
        // The link queues each message before its report, so the oldest one is this report's.
        LinkMessage message;
        if (comType->GetReceivedMessage(message)) {
            receivedNumber = number;
            HandleMessageFromItu(message);
        }
        return;
    }
    if (reason == CR_MESSAGE_SENT) {
        journal.RecordDelivered();
        return;
    }
    if (!exchange.UnderWay()) {
        // A failure of the link after its exchange ended (a router that closes right behind
        // the result, so that the answer to it finds no connection): the till's view of that
        // exchange stays as it was told, and the next command connects again.
        Trace(2,
              "CKoruEventController::HandleEventFromITU() : Commruts report %d dwError: %d after the exchange ended, "
              "dropped",
              reason, dwError);
        return;
    }
    if (reason == CR_ERROR) {
        Trace(1, "CKoruEventController::HandleEventFromITU() : Commruts report error: %d", dwError);
        // A broken link ends the terminal's own host traffic as silence does: the host
        // connection is closed here. A busy refusal never connects the link again, so left
        // set, busy would refuse every payment until the session is closed.
        if (exchange.TerminalHost()) exchange.SetTerminalHost(false);
        if (comType->GivenUpFrameMayHaveArrived()) paymentAcceptance.FrameMayHaveArrived();
    } else {
        Trace(1, "CKoruEventController::HandleEventFromITU() : Commruts unknown reason %d dwError: %d", reason,
              dwError);
    }
    TerminalError(dwError, TEXT_LINK_BROKEN);
    EndHostTraffic();
}

void CKoruEventController::SendResponse(const char* code) {
    EcrResponseMessage response(code);
    SendMessageToITU(response);
}

void CKoruEventController::HandleMessageFromItu(const LinkMessage& message) {
    if (channel.cutOff) return;
    paymentAcceptance.TerminalAnswered();
    const unsigned char code = message.length > 0 ? message.data[0] : 0;
    switch (code) {
        case CMD_DISPLAY_TEXT:
            HandleDisplayText(message);
            break;
        case CMD_PRINT_TEXT:
            HandlePrintText(message);
            break;
        case CODE_MORE_TIME:
            SendResponse(RESPONSE_CODE_ACCEPTED);
            exchange.MoreTime();
            break;
        case CMD_LOCAL_MODE:
            HandleLocalMode(message);
            break;
        case CODE_REFUSED_F:
            SendResponse(RESPONSE_CODE_REFUSED);
            break;
        case CMD_SEND_DATA:
            HandleSendDataAndAnswer(message);
            break;
        case CMD_TRANSFER_CARD_DATA:
            Trace(3, "CKoruEventController::HandleMessageFromItu() : CMD_TRANSFER_CARD_DATA Not implemented yes");
            SendResponse(RESPONSE_CODE_REFUSED);
            break;
        case CMD_RESPONSE: {
            EcrResponseMessage response(message);
            Trace(3, "CKoruEventController::HandleMessageFromItu() Normal response received from ITU");
            // The terminal answers in order, so it has read our answer to its last result.
            journal.RecordDelivered();
            exchange.ResponseReceived(receivedNumber);
            break;
        }
        case CMD_DAR_REQUEST:
            Trace(3, "CKoruEventController::HandleMessageFromItu() :CMD_DAR_REQUEST received from ITU");
            SendDeviceAttributesToITU();
            break;
        case CMD_STATUS_REQ_RESP:
            Trace(3, "CKoruEventController::HandleMessageFromItu() CMD_STATUS_REQ_RESP Received from ITU");
            ExtractStatusResponse(message);
            break;
        default:
            TerminalError(KORU_ERR_MESSAGE_FORMAT,
                          "CKoruEventController::HandleMessageFromItu() Ukjent melding fra terminalen");
            SendResponse(RESPONSE_CODE_REFUSED);
            DisconnectLinks();
            break;
    }
}

void CKoruEventController::HandleDisplayText(const LinkMessage& message) {
    EcrDisplayTextMessage display(message);
    if (display.IsValid()) {
        SessionDataStore::Instance().SetDisplayText(display.GetText());
    } else {
        SessionDataStore::Instance().SetDisplayText("ERROR Invalid displayText received from ITU");
    }
    internalInterface->KickOnDisplayText();
    SendResponse(RESPONSE_CODE_ACCEPTED);
}

void CKoruEventController::HandlePrintText(const LinkMessage& message) {
    EcrPrintTextMessage print(message);
    if (print.IsValid()) {
        SessionDataStore::Instance().SetPrintText(print.GetText());
        internalInterface->KickOnPrintText();
        SendResponse(RESPONSE_CODE_ACCEPTED);
    } else {
        TerminalError(KORU_ERR_MESSAGE_FORMAT, "Feil print format");
        SendResponse(RESPONSE_CODE_REFUSED);
    }
}

void CKoruEventController::HandleSendDataAndAnswer(const LinkMessage& message) {
    // A host request is acknowledged before it goes on: whatever answers it, a refusal
    // included, must reach the terminal after the "[00]".
    if (EcrReceivedSendDataMessage(message).GetICode() == ICODE_HOST_REQUEST) {
        SendResponse(RESPONSE_CODE_ACCEPTED);
        HandleSendData(message);
    } else {
        HandleSendData(message);
        SendResponse(RESPONSE_CODE_ACCEPTED);
    }
}

void CKoruEventController::HandleLocalMode(const LinkMessage& message) {
    EcrLocalModeMessage localMode(message);
    if (!exchange.IsResult(receivedNumber)) {
        HandleUnmatchedLocalMode(localMode);
        return;
    }
    if (localMode.IsValid() && paymentAcceptance.TakeLateResult(localMode.GetTotalAmount())) {
        // The terminal finished the payment the till was told has no known outcome, and its
        // answers came as this command's: this command still awaits its own result.
        Trace(1,
              "CKoruEventController::HandleLocalMode() : a result with the amount of the payment whose outcome "
              "is unknown: that payment's late result, not the answer to the command under way");
        HandleUnmatchedLocalMode(localMode);
        return;
    }
    const bool openAnswer = exchange.Kind() == ExchangeKind::OPEN;
    guiCommandQueue.ClearQueue();
    if (localMode.IsValid()) {
        LocalModeResult result{};
        localMode.CopyResult(result);
        paymentAcceptance.Ended();
        journal.RecordResult(result);
        SessionDataStore::Instance().SetLocalModeResult(result);
        // Over before the till hears of it: a command its handler gives is not held back.
        exchange.End();
        internalInterface->KickOnLocalMode();
        SendResponse(RESPONSE_CODE_ACCEPTED);
    } else {
        TerminalError(KORU_ERR_MESSAGE_FORMAT, "Feil format");
        SendResponse(RESPONSE_CODE_REFUSED);
    }
    if (openAnswer && !localMode.GetResult()) {
        Trace(1, "CKoruEventController::HandleMessageFromItu() : Open - invalid localmode result from terminal");
    }
    DisconnectLinks();
}

// A local mode message that answers nothing under way: one received before the message of
// the exchange went out or before the terminal's response to it, a second one for an
// exchange already answered, or one left from a session before this one. It is answered
// and kept in the journal, but it is no result: the till hears nothing of it, and what is
// under way, queued commands included, goes on.
void CKoruEventController::HandleUnmatchedLocalMode(const EcrLocalModeMessage& localMode) {
    if (!localMode.IsValid()) {
        Trace(1, "CKoruEventController::HandleLocalMode() : invalid local mode message that answers no exchange, "
                 "refused");
        SendResponse(RESPONSE_CODE_REFUSED);
        return;
    }
    LocalModeResult result{};
    localMode.CopyResult(result);
    char card[CardDataMask::KEPT_CHARACTERS + 1] = {};
    const std::size_t cardLength = strnlen(result.CardData, sizeof result.CardData);
    const std::size_t kept = std::min<std::size_t>(cardLength, CardDataMask::KEPT_CHARACTERS);
    std::memcpy(card, result.CardData + cardLength - kept, kept);
    Trace(1,
          "CKoruEventController::HandleLocalMode() : local mode message that answers no exchange, not a result: "
          "Result %d Issuer %d TotalAmount %d CardData %s",
          LocalModeResultView::ResultCode(result), LocalModeResultView::Issuer(result), result.TotalAmount, card);
    journal.RecordUnmatchedResult(result);
    SendResponse(RESPONSE_CODE_ACCEPTED);
}

void CKoruEventController::ExtractStatusResponse(const LinkMessage& message) {
    const EcrStatusResponseMessage response(message);
    if (!response.IsValid()) {
        Trace(1, "CKoruEventController::ExtractStatusResponse() : Invalid length of StatusResponse from terminal : %d",
              message.length);
        return;
    }
    const StatusResponse& status = response.GetStatusResponse();
    Trace(2, "CKoruEventController::ExtractStatusResponse() : Terminal id      : %s", status.terminalId);
    Trace(2, "CKoruEventController::ExtractStatusResponse() : Terminal site    : %s", status.site);
    Trace(2, "CKoruEventController::ExtractStatusResponse() : Terminal version : %s", status.softwareVersion);
    SessionDataStore::Instance().SetStatusResponse(status);
    Trace(2, "CKoruEventController::ExtractStatusResponse() : Status response stored");
    // The terminal's own host traffic is over with its busy state.
    if (exchange.TerminalHost()) outstandingHostRequest = HOST_NO_REQUEST;
    exchange.SetTerminalHost(false);
    exchange.AckReceived();
}

void CKoruEventController::TerminalError(std::int32_t code, const char* text) {
    // A controller its control gave up on tells the till nothing any more.
    if (channel.cutOff) {
        Trace(1, "CKoruEventController::TerminalError() : ErrorCode: %d : %s, not reported: the session was closed",
              code, text);
        channel.stopEventLoop = true;
        return;
    }
    // An error while the open awaits its answer ends the controller.
    const bool duringOpen = exchange.Kind() == ExchangeKind::OPEN;
    SessionDataStore& store = SessionDataStore::Instance();
    const bool outcomeUnknown = paymentAcceptance.InDoubt(code);
    paymentAcceptance.Ended(outcomeUnknown);
    journal.RecordError(code, outcomeUnknown);
    exchange.End();
    store.SetLastErrorCode(code, outcomeUnknown);
    internalInterface->KickOnError();
    store.SetDisplayText(text);
    internalInterface->KickOnDisplayText();
    store.SetLocalModeResult(EmptyLocalModeResult());
    guiCommandQueue.ClearQueue();
    internalInterface->KickOnLocalMode();
    Trace(1, "CKoruEventController::TerminalError() : ErrorCode: %d : %s", code, text);
    if (outcomeUnknown) {
        Trace(1, "CKoruEventController::TerminalError() : the terminal had the payment: its outcome is unknown");
    }
    if (duringOpen) channel.stopEventLoop = true;
}

// ---------------------------------------------------------------------------------------
// Send data and the host relay

void CKoruEventController::HandleSendData(const LinkMessage& message) {
    const EcrReceivedSendDataMessage sendData(message);
    const std::uint16_t iCode = sendData.GetICode();
    switch (iCode) {
        case 0x3031:  // "01" to "05": reconciliation report blocks
        case 0x3032:
        case 0x3033:
        case 0x3034:
        case 0x3035:
            if (!StoreReconcilliationData(message)) {
                // The till hears of the lost block alone, so it can ask for the report again;
                // the command itself goes on and ends with its own result.
                SessionDataStore::Instance().SetLastErrorCode(KORU_ERR_REPORT_WRITE_FAILED);
                internalInterface->KickOnError();
            }
            SessionDataStore::Instance().SetReceivedSendData(message);
            internalInterface->KickOnSendDataReceived();
            break;
        case 0x3037:  // "07", "09", "18", "0;": data for the cash register
        case 0x3039:
        case 0x3138:
        case 0x303B:
            SessionDataStore::Instance().SetReceivedSendData(message);
            internalInterface->KickOnSendDataReceived();
            break;
        case 0x3137:  // "17": B2B data
            SessionDataStore::Instance().SetReceivedSendData(message);
            internalInterface->KickOnRcvB2B();
            break;
        case ICODE_HOST_REQUEST:
            Trace(2, "CKoruEventController::HandleSendData() Sending data to host");
            SendDataToHost(sendData);
            break;
        case 0x3134:  // "14": the terminal ends its host traffic
            Trace(2, "CKoruEventController::HandleSendData() Host Disconnect command from ITU");
            EndHostTraffic();
            if (exchange.TerminalHost()) exchange.SetTerminalHost(false);
            break;
        default:
            Trace(1, "CKoruEventController::HandleSendData() ERROR unexpected iCode: %d", iCode);
            break;
    }
}

void CKoruEventController::SendDataToHost(const EcrReceivedSendDataMessage& message) {
    // The terminal asks again: an answer to its earlier request would come too late.
    outstandingHostRequest = HOST_NO_REQUEST;
    HostMessage request{};
    if (!BuildHostRequest(message, hostIpAddress, hostPort, request)) {
        // No request part, or more than the host link carries: refused before anything is
        // read or copied, and the terminal hears of it like of any failed send.
        Trace(1, "CKoruEventController::SendDataToHost() ERROR host request refused, message length %d",
              static_cast<int>(message.GetDataLength()) + SEND_DATA_HEADER_LENGTH);
        SendHostErrorToITU(2, "Sending feilet 2");
        return;
    }
    if (++hostRequestSequence == HOST_NO_REQUEST) ++hostRequestSequence;
    request.sequence = hostRequestSequence;
    outstandingHostRequest = request.sequence;
    if (!exchange.Transaction()) exchange.SetTerminalHost(true);
    hostTcpBackEnd->SendMessage(request);
}

void CKoruEventController::HandleEventFromHostTcpBackEnd() {
    HostReportEntry report;
    while (!channel.stopEventLoop && hostTcpBackEnd->Report().Take(report)) HandleHostReport(report);
}

void CKoruEventController::HandleHostReport(const HostReportEntry& report) {
    // These two only tell of progress. They return before the number is compared, so they do not
    // use up the outstanding request.
    if (report.kind == HOST_REPORT_SENT || report.kind == HOST_REPORT_CONNECTED) return;
    // If the terminal asks again while request 7 runs, 8 becomes the outstanding one. A late
    // failure of 7 is dropped here, the first answer to 8 goes through, and a second report for 8
    // finds no request outstanding.
    if (report.request == HOST_NO_REQUEST || report.request != outstandingHostRequest) {
        Trace(2,
              "CKoruEventController::HandleEventFromHostTcpBackEnd() answer to no outstanding request dropped: kind %d "
              "code %d request %u",
              report.kind, report.code, report.request);
        return;
    }
    // One answer per request: whatever else comes for it is dropped.
    outstandingHostRequest = HOST_NO_REQUEST;
    if (report.kind == HOST_REPORT_REPLY) {
        // BuildHostMessageToItu tests the length too, but would just drop the reply. Tested here,
        // the terminal is told of the failure instead of waiting.
        if (report.reply.length < 0 || report.reply.length > MAX_HOST_REPLY_TO_ITU) {
            // The reply and its header would not fit one message to the terminal.
            Trace(1, "CKoruEventController::HandleEventFromHostTcpBackEnd() ERROR : host reply too long: %d",
                  report.reply.length);
            SendHostErrorToITU(0, "Feil p\xE5 lengdefelt");
        } else {
            // Busy and the timeout stay as they are after a reply, since the terminal may send
            // further requests before it ends its host traffic. The status is not used for this
            // iType.
            BuildSendMsgFromHost(report.reply, ITYPE_HOST_REPLY, 0);
        }
    } else if (report.kind == HOST_REPORT_FAILURE) {
        const HostFailure failure = HostFailureForCode(report.code);
        // HOST_OK comes with no text, so nothing is sent for it.
        if (failure.text != nullptr) SendHostErrorToITU(failure.status, failure.text);
    } else {
        Trace(1, "CKoruEventController::HandleEventFromHostTcpBackEnd() unknown event");
        SendHostErrorToITU(0, "Ukjent event");
    }
}

// The exchange that the terminal's host traffic served is over: an answer still on its way
// belongs to no request any more.
void CKoruEventController::EndHostTraffic() {
    // Cleared before the disconnect, so a report that the closing connection brings matches no
    // request and is dropped.
    outstandingHostRequest = HOST_NO_REQUEST;
    hostTcpBackEnd->Disconnect();
}

void CKoruEventController::SendHostErrorToITU(std::int32_t status, const char* text) {
    LinkMessage record{};
    const std::size_t length = std::strlen(text);
    std::memcpy(record.data, text, length);
    record.length = static_cast<std::int32_t>(length);
    BuildSendMsgFromHost(record, ITYPE_HOST_FAILURE, status);
    if (exchange.TerminalHost()) exchange.SetTerminalHost(false);
}

void CKoruEventController::BuildSendMsgFromHost(const LinkMessage& record, std::int32_t iType, std::int32_t status) {
    LinkMessage toItu{};
    if (!BuildHostMessageToItu(record, iType, status, toItu)) {
        Trace(1, "CKoruEventController::BuildSendMsgFromHost() : unknown iType");
        return;
    }
    Trace(3, "CKoruEventController::BuildSendMsgFromHost() :  Host response to ITU");
    exchange.AwaitAck();
    comType->SendMessage(toItu);
}
