// The session controller: one object per session, living on a thread of its own that the
// control starts. EventLoop waits on the terminal link, the host back end and the GUI
// command event, in that priority, and runs every handler on this one thread. What is
// under way with the terminal is one record, the CExchange, from which the loop's wait
// follows. The control reaches the controller only through PerformCTRLCommand and the
// session's SessionChannel; the controller reaches the control only through the
// _IKoruInternal Kick calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "controller/Exchange.h"
#include "controller/GuiCommandQueue.h"
#include "controller/KoruInternal.h"
#include "controller/PaymentAcceptance.h"
#include "controller/TransactionJournal.h"
#include "host/HostMessage.h"
#include "link/ComType.h"
#include "messages/GuiCommand.h"
#include "support/LinkMessage.h"

class EcrLocalModeMessage;
class EcrMessage;
class SessionChannel;
class EcrReceivedSendDataMessage;
class HostTcpBackEnd;
struct HostReportEntry;

class CKoruEventController {
public:
    // How long the loop waits for the terminal or the host once a message needing an answer
    // went out. Tests pass a shorter wait; the product uses this one.
    static constexpr std::int32_t ANSWER_TIMEOUT_MS = 65000;
    static constexpr std::int32_t NO_TIMEOUT = -1;

    // `channel` is the session's, and outlives the controller. The host back end gets
    // `hostReplyLimitMs` as its limit on the whole wait for a reply.
    explicit CKoruEventController(SessionChannel& channel, std::int32_t answerTimeoutMs = ANSWER_TIMEOUT_MS,
                                  std::int32_t hostReplyLimitMs = HOST_REPLY_LIMIT_MS);
    ~CKoruEventController();
    CKoruEventController(const CKoruEventController&) = delete;
    CKoruEventController& operator=(const CKoruEventController&) = delete;

    // Runs on the controller thread until the loop is stopped: 0 after the stop sequence,
    // 1 when start-up failed. Either way the link, the host back end and their threads are
    // gone and the channel's hKoruEventControllerStopped is set when this returns.
    std::int32_t EventLoop(_IKoruInternal* internal);

    // The exchange record's view, for any thread (tests look while the loop runs).
    bool isTerminalBusy() const { return exchange.TerminalHost(); }
    std::int32_t getTimeoutValue() const { return exchange.WaitLimit(); }
    bool isWaitingForApplicationAck() const { return exchange.AwaitingAck(); }

    // The control's thread appends here (PerformCTRLCommand); everything else is ours.
    GuiCommandQueue& CommandQueue() { return guiCommandQueue; }
    SessionChannel& Channel() { return channel; }

private:
    bool StartUp(_IKoruInternal* internal);
    void HandleWaitResult(platform::DWORD result, const platform::HANDLE* waitSet);
    bool StartComType(CommReport& report, std::int32_t traceSwitch);
    void StopSequence();
    void ReleaseAfterFailedStart();

    void HandleEventFromGUI();
    // The open command: the link opened and connected, then the device attributes sent.
    void OpenLinkAndSendDeviceAttributes();
    // A command for the terminal: refused while the terminal is busy with its own host
    // traffic, else sent once the link is connected (the answer wait armed, `traceSending`
    // called just before), else ended with 2106 and `failText`. `startsTransaction` marks a
    // command whose host traffic belongs to the till.
    template <typename TraceSending>
    void SendWhenConnected(const EcrMessage& message, const char* failText, bool startsTransaction,
                           TraceSending traceSending);
    void SendDeviceAttributesCommand();
    void HandleTerminalBusy();
    void SendMessageToITU(const EcrMessage& message);
    void SendDeviceAttributesToITU();

    void HandleEventFromITU();
    void HandleCommReport(std::int32_t reason, std::int32_t dwError, std::uint64_t number);
    void HandleMessageFromItu(const LinkMessage& message);
    void HandleDisplayText(const LinkMessage& message);
    void HandlePrintText(const LinkMessage& message);
    void HandleSendDataAndAnswer(const LinkMessage& message);
    void HandleLocalMode(const LinkMessage& message);
    void HandleUnmatchedLocalMode(const EcrLocalModeMessage& localMode);
    void ExtractStatusResponse(const LinkMessage& message);
    void SendResponse(const char* code);
    void TerminalError(std::int32_t code, const char* text);

    void HandleSendData(const LinkMessage& message);
    void SendDataToHost(const EcrReceivedSendDataMessage& message);
    void HandleEventFromHostTcpBackEnd();
    void HandleHostReport(const HostReportEntry& report);
    void EndHostTraffic();
    void SendHostErrorToITU(std::int32_t status, const char* text);
    void BuildSendMsgFromHost(const LinkMessage& record, std::int32_t iType, std::int32_t status);

    void DisconnectLinks();

    SessionChannel& channel;
    _IKoruInternal* internalInterface = nullptr;
    GuiCommandQueue guiCommandQueue;
    CExchange exchange;
    // The report number of the terminal message being handled: the link's receive order.
    std::uint64_t receivedNumber = 0;
    HostTcpBackEnd* hostTcpBackEnd = nullptr;
    CComType* comType = nullptr;
    CommReport commReport{};
    CTransactionJournal journal;
    CPaymentAcceptance paymentAcceptance;
    char hostIpAddress[128] = {};
    std::uint16_t hostPort = 0;
    // The number of the last request given to the host back end, and of the one whose answer
    // the terminal still waits for (HOST_NO_REQUEST: none). An answer to any other belongs
    // to an exchange already over.
    std::uint32_t hostRequestSequence = HOST_NO_REQUEST;
    std::uint32_t outstandingHostRequest = HOST_NO_REQUEST;
    // The link is the router link, whose connection the terminal's host traffic needs.
    bool routerLink = false;

    const std::int32_t hostReplyLimit;
};
