/*
 * Drives the control through whole sessions with the bench's terminal: Open and its handshake,
 * commands, events and Close, and the start and end of the controller thread behind them. An
 * accepted call returns before its outcome is known; the outcome comes as events, delivered while
 * the test thread pumps, so tests wait for events before they check results. Evidence is taken
 * from the control's properties, the recording sink, the trace and the messages the terminal
 * received. Limits and waits that tests replace are static or global, so small scope objects set
 * them and put them back.
 */
#include "control/KoruCtrl.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/ControlBench.h"
#include "common/LoopbackStallingListener.h"
#include "common/ProcessCounts.h"
#include "control/ControllerHost.h"
#include "control/Registration.h"
#include "controller/PerformCtrlCommand.h"
#include "link/ComRouter.h"
#include "platform/Event.h"
#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/DispEventSink.h"
#include "platform/com/Marshal.h"
#include "platform/com/PumpDescriptor.h"
#include "support/ErrorCodes.h"
#include "support/Logger.h"
#include "support/SessionDataStore.h"

using namespace platform;

namespace {

// The trace file that the control's construction opened stays open until the logger is
// shut down; it is not the test's to count.
bool CountsBackWithTheTraceClosed(const ProcessCounts& baseline) {
    Logger::Instance().Shutdown();
    ProcessCounts now;
    if (CountsBackTo(baseline, now)) return true;
    // Reported here because the bool alone would not tell which count is off or by how much.
    ADD_FAILURE() << now << " (was " << baseline << ")";
    return false;
}

// Keeps the time-out that Open asked for, so a test can check the limit without waiting for it.
std::atomic<DWORD> readyWaitAsked{0};

// Stands in for the wait on the controller's ready event and reports a time-out at once. The
// controller itself is not affected and may become ready afterwards.
DWORD NeverReady(HANDLE, DWORD timeoutMs) {
    readyWaitAsked = timeoutMs;
    return WAIT_TIMEOUT;
}

// An object of the test's apartment that another thread calls through a proxy: its one
// action runs on the test thread whenever that thread pumps, as another part of a till
// reached from its own worker thread would.
class CApartmentAction final : public CDispEventSink {
public:
    // Declares IDispatch as the event interface, because the other thread unmarshals and calls the
    // object through exactly that interface.
    explicit CApartmentAction(std::function<void()> action)
        : CDispEventSink(IID_IDispatch), m_action(std::move(action)) {}

private:
    // Ignores the member number and the arguments: whatever is invoked, the action runs once and
    // the caller gets S_OK.
    HRESULT HandleEvent(DISPID, DISPPARAMS*) override {
        m_action();
        return S_OK;
    }

    std::function<void()> m_action;
};

// Replaces the wait for all controls, since it is a static setting. The destructor withdraws it
// even when an ASSERT leaves the scope early, so later Opens really wait again.
struct ReadyWaitOverride {
    explicit ReadyWaitOverride(CKoruCtrl::ReadyWait wait) { CKoruCtrl::SetReadyWait(wait); }
    ~ReadyWaitOverride() { CKoruCtrl::SetReadyWait(nullptr); }
};

}  // namespace

// A return value of 1 from Open says only that the handshake has begun. The session counts as open
// from the moment OnLocalMode is delivered, and with that LocalMode returns to 1.
TEST(KoruCtrlTest, OpenHandshakeOpensTheSessionOnlyWhenOnLocalModeIsDelivered) {
    ControlBench bench;
    ControlSession& session = bench.Session();
    ASSERT_TRUE(session.Created());
    LONG retVal = 0;
    ASSERT_EQ(session->Open(&retVal), S_OK);
    EXPECT_EQ(retVal, 1);
    // Nothing has been pumped since Open returned, so no event can have been delivered yet,
    // however fast the terminal answers. That keeps these two checks free of a race.
    EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 0);

    ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE));
    EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 1);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);
    const ControlEvent localMode = session.Sink().Last(DISPID_ONLOCALMODE);
    // Both event arguments must arrive as 32-bit integers; the variant type is checked apart from
    // the value because a handler may depend on it.
    EXPECT_EQ(localMode.resultType, VT_I4);
    EXPECT_EQ(localMode.issuerType, VT_I4);
    EXPECT_EQ(localMode.result, 1);
    EXPECT_EQ(localMode.issuer, 0);
    EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 0);

    std::string attributes;
    ASSERT_TRUE(bench.terminal.NextMessageWithCode('a', attributes));
    EXPECT_EQ(attributes.size(), 51u);
}

// In "DX0" the second character is not a space, so the result reads 2, yet the message is long
// enough to be valid and the session opens. The validity of the answer decides, not its result.
TEST(KoruCtrlTest, AnyValidLocalModeAnswerOpensTheSessionEvenWithItsResultFlagClear) {
    ControlBench bench;
    bench.terminal.Answer('a', {"DX0"});
    ControlSession& session = bench.Session();
    EXPECT_TRUE(session.OpenSession());
    EXPECT_EQ(session.Sink().Last(DISPID_ONLOCALMODE).result, 2);
}

// The test does not pump between the refused Open and the count, so the OnError it finds was
// raised inside the call. The 7 in retVal shows that a refusal writes 0 and does not just leave
// the output alone.
TEST(KoruCtrlTest, SecondOpenIsRefusedWith6001AndOnErrorBeforeItReturns) {
    ControlBench bench;
    ControlSession& session = bench.Session();
    ASSERT_TRUE(session.OpenSession());
    LONG retVal = 7;
    EXPECT_EQ(session->Open(&retVal), S_FALSE);
    EXPECT_EQ(retVal, 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 6001);
    ASSERT_EQ(session.Sink().Count(DISPID_ONERROR), 1);
    EXPECT_EQ(session.Sink().Last(DISPID_ONERROR).lastError, 6001);
    EXPECT_TRUE(bench.trace.Has("CKoruCtrl::Open : already open!"));
    EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 1);
}

// A till that reloads a form creates a second control while the first one's session is
// open: its Open is refused, and the first session goes on as if nothing had happened.
TEST(KoruCtrlTest, ASecondControlsOpenWhileAnotherHoldsTheSessionIsRefusedAndTheFirstIsUntouched) {
    ControlBench bench;
    ControlSession& first = bench.Session();
    ASSERT_TRUE(first.OpenSession());
    // Drops the events of the handshake, so that the wait for one OnLocalMode further down can be
    // met only by the purchase.
    first.Sink().Clear();
    {
        ControlSession second;
        ASSERT_TRUE(second.Created());
        LONG retVal = 7;
        EXPECT_EQ(second->Open(&retVal), S_FALSE);
        EXPECT_EQ(retVal, 0);
        ASSERT_EQ(second.Sink().Count(DISPID_ONERROR), 1);
        EXPECT_EQ(second.Sink().Last(DISPID_ONERROR).lastError, KORU_ERR_SESSION_HELD);
        EXPECT_TRUE(bench.trace.Has("CKoruCtrl::Open : refused, another control of this process holds the session"));
        EXPECT_EQ(second.Long(&IKoruCtrl::get_Active), 0);
        second.Sink().Clear();
        LONG closed = 0;
        EXPECT_EQ(second->Close(&closed), S_OK) << "the refused control's Close leaves the session alone";

        // Run after the second control's refused Open and its Close: a purchase that still
        // completes proves that neither touched the running controller.
        LONG purchased = 0;
        ASSERT_EQ(first->Purchase(1250, ControlMissing(), &purchased), S_OK);
        EXPECT_EQ(purchased, 1);
        ASSERT_TRUE(first.WaitForEvents(DISPID_ONLOCALMODE, 1, 10000));
        EXPECT_EQ(first.Sink().Last(DISPID_ONLOCALMODE).result, 1);
        EXPECT_EQ(second.Sink().Count(DISPID_ONLOCALMODE), 0) << "the first control's result goes to its own sink";
        EXPECT_EQ(first.Long(&IKoruCtrl::get_Active), 1);
    }
    const auto start = std::chrono::steady_clock::now();
    // By now the second control has been destroyed at the end of the block, so this also shows
    // that its destruction left the session to its holder.
    LONG closed = 0;
    EXPECT_EQ(first->Close(&closed), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "its controller joins at once";
    EXPECT_FALSE(bench.trace.Has("did not end in time"));
}

// Close gives up waiting for a controller (here one in its bounded connect to a router that
// accepts nothing, with a stop limit shorter than that): it is cut off. Nothing of it
// reaches the till after Close returned, and Open is refused until it has ended.
TEST(KoruCtrlTest, AControllerThatCannotBeJoinedIsCutOffAndNoOpenStartsBeforeItHasEnded) {
    LoopbackStallingListener stalled;
    if (!stalled.Stalled()) GTEST_SKIP() << "the system accepted more connections than the listener's queue holds";
    ControlBench bench;
    // Points the router at the stalled listener before the session is opened, so the controller
    // hangs in its connect.
    WriteControlRouterIni(bench.folder, stalled.Port());
    // The limit of 300 ms lies far below the connect time-out, so Close has to give up. Being
    // declared after the bench, the object is destroyed first, and the control is taken down with
    // the override already withdrawn.
    struct StopLimit {
        StopLimit() { CKoruCtrl::SetStopLimitMs(300); }
        ~StopLimit() { CKoruCtrl::SetStopLimitMs(0); }
    } limit;
    ControlSession& session = bench.Session();
    LONG retVal = 0;
    ASSERT_EQ(session->Open(&retVal), S_OK);
    ASSERT_EQ(retVal, 1);
    // The controller takes the open and starts its connect.
    session.PumpFor(200);
    LONG closed = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session->Close(&closed), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // An assertion, not an expectation: had the controller ended in time, the rest of the test
    // would have nothing to examine.
    ASSERT_TRUE(bench.trace.Has("did not end in time")) << "the controller was still in its connect";
    session.Sink().Clear();

    // The refusal carries its own code, different from that for a session held by another control,
    // since here the obstacle is a controller thread that is still running.
    retVal = 7;
    EXPECT_EQ(session->Open(&retVal), S_FALSE);
    EXPECT_EQ(retVal, 0);
    ASSERT_EQ(session.Sink().Count(DISPID_ONERROR), 1);
    EXPECT_EQ(session.Sink().Last(DISPID_ONERROR).lastError, KORU_ERR_CONTROLLER_NOT_ENDED);
    EXPECT_TRUE(bench.trace.Has("CKoruCtrl::Open : refused, the controller of the previous session has not ended"));

    // The connect gives up, the controller reports 2106 and ends: none of it reaches the till.
    session.Sink().Clear();
    ASSERT_TRUE(session.PumpUntil([&] { return bench.trace.Has("* * * * * * * * STOPPED"); },
                                  static_cast<int>(ROUTER_CONNECT_TIMEOUT_MS) + 5000));
    // Pumps a little longer after the thread has stopped, so that an event it had queued last
    // would still be delivered and be counted below.
    session.PumpFor(200);
    EXPECT_EQ(session.Sink().Events().size(), 0u) << "no event after Close returned";
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), KORU_ERR_CONTROLLER_NOT_ENDED)
        << "the cut-off controller's 2106 is no setter of the till's properties";

    // Leads the router back to the bench's terminal. The control already exists, so this Open must
    // pick up the rewritten ini file.
    WriteControlRouterIni(bench.folder, bench.terminal.Port());
    EXPECT_TRUE(session.OpenSession()) << "once it has ended, Open starts a new session";
}

// Attributes that were never built would reach the terminal as 51 zero bytes and the till
// would hear of it only from the answer time-out: Open refuses at once instead.
TEST(KoruCtrlTest, InvalidPrinterOrDisplayWidthRefusesOpenWithItsOwnCodeAndSendsNothing) {
    // Each row has one width that is refused. Display widths 9 and 100 and a missing one give the
    // display code, printer widths 17 and 100 the printer code. The row with PrinterWidth=0 still
    // reports the display width, so the setting named in the error text is the one to correct.
    struct Case {
        const char* what;
        std::string widths;
        std::int32_t code;
        const char* setting;
    } cases[] = {
        {"display width missing", "PrinterWidth=40\n", KORU_ERR_INVALID_DISPLAY_WIDTH, "DisplayWidth"},
        {"display width 9", "PrinterWidth=40\nDisplayWidth=9\n", KORU_ERR_INVALID_DISPLAY_WIDTH, "DisplayWidth"},
        {"display width 100", "PrinterWidth=0\nDisplayWidth=100\n", KORU_ERR_INVALID_DISPLAY_WIDTH, "DisplayWidth"},
        {"printer width 17", "PrinterWidth=17\nDisplayWidth=20\n", KORU_ERR_INVALID_PRINTER_WIDTH, "PrinterWidth"},
        {"printer width 100", "PrinterWidth=100\nDisplayWidth=20\n", KORU_ERR_INVALID_PRINTER_WIDTH, "PrinterWidth"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ControlBench bench;
        // The device attributes section comes last, so the width lines of the row fall into it.
        // The router entry leads to a working terminal, which makes the zero connections counted
        // below meaningful.
        bench.folder.Write("koru.ini", "[KORU]\nLogFilePath=" + bench.folder.Path() +
                                           "\nLogFilePrefix=koru\nTraceLevel=4\n[MSGROUTER]\nMsgRouterOn=1\n"
                                           "IpAddress=127.0.0.1\nPort=" + std::to_string(bench.terminal.Port()) +
                                           "\n[DEVICEATTRIBUTES]\n" + test.widths);
        ControlSession& session = bench.Session();
        LONG retVal = 7;
        EXPECT_EQ(session->Open(&retVal), S_FALSE);
        EXPECT_EQ(retVal, 0);
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), test.code);
        ASSERT_EQ(session.Sink().Count(DISPID_ONERROR), 1) << "raised before Open returned";
        EXPECT_EQ(session.Sink().Last(DISPID_ONERROR).lastError, test.code);
        EXPECT_NE(std::string(ErrorCodeText(test.code)).find(test.setting), std::string::npos);
        EXPECT_EQ(ControllerHost::Thread(), nullptr) << "no controller was started";
        EXPECT_EQ(bench.terminal.Peer().AcceptedCount(), 0) << "nothing went to the terminal";
        EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 0);
        // Had Open marked a command as under way before it refused, LocalMode would stay 0.
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1) << "no command is left under way";
    }
}

// A serial line speed the port cannot take used to fail as 2000, "check ComPort": Open now
// names the setting and the rates it takes.
TEST(KoruCtrlTest, ABaudRateNoPortTakesRefusesOpenNamingTheSetting) {
    // The four rates cover zero, a negative number, a number that is no standard rate, and one
    // beyond the 32-bit range (99999999999 against 2147483647), which must be refused and not
    // wrapped into some other value.
    for (const char* rate : {"0", "-9600", "12345", "99999999999"}) {
        SCOPED_TRACE(rate);
        ControlBench bench;
        // The router is switched off here, so that Open goes by the serial settings in the
        // TERMINAL section.
        bench.folder.Write("koru.ini", "[KORU]\nLogFilePath=" + bench.folder.Path() +
                                           "\nLogFilePrefix=koru\nTraceLevel=4\n[MSGROUTER]\nMsgRouterOn=0\n"
                                           "[TERMINAL]\nComPort=1\nBaudRate=" + rate +
                                           "\n[DEVICEATTRIBUTES]\nPrinterWidth=40\nDisplayWidth=20\n");
        ControlSession& session = bench.Session();
        LONG retVal = 7;
        EXPECT_EQ(session->Open(&retVal), S_FALSE);
        EXPECT_EQ(retVal, 0);
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), KORU_ERR_INVALID_BAUD_RATE);
        ASSERT_EQ(session.Sink().Count(DISPID_ONERROR), 1);
        const std::string text = ErrorCodeText(KORU_ERR_INVALID_BAUD_RATE);
        EXPECT_NE(text.find("[TERMINAL] BaudRate"), std::string::npos) << text;
        // The error text has to list usable rates, not just name the setting; this looks for a
        // stretch of that list.
        EXPECT_NE(text.find("9600, 14400, 19200"), std::string::npos) << text;
        EXPECT_TRUE(bench.trace.Has("CKoruCtrl::Open : refused, invalid BaudRate in section TERMINAL"));
        EXPECT_EQ(ControllerHost::Thread(), nullptr) << "no controller was started";
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1) << "no command is left under way";
    }
}

TEST(KoruCtrlTest, OpenDuringTheHandshakeIsRefusedWith6003) {
    ControlBench bench;
    // With no answer set for the attributes, the handshake stays unfinished and the first Open
    // remains under way for the second one to meet. The code is then 6003, while an already open
    // session gives 6001.
    bench.terminal.Answer('a', {});
    ControlSession& session = bench.Session();
    LONG retVal = 0;
    ASSERT_EQ(session->Open(&retVal), S_OK);
    EXPECT_EQ(session->Open(&retVal), S_FALSE);
    EXPECT_EQ(retVal, 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 6003);
    EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 1);
    EXPECT_TRUE(bench.trace.Has("CKoruCtrl::Open : command in progress!"));
}

// The ready wait is replaced for the first Open only, so that call fails without taking its 10
// seconds. Afterwards the control must be back in its idle state, with LocalMode 1, and usable
// again.
TEST(KoruCtrlTest, ControllerNotReadyWithinTheWaitFailsOpenWith1008AndTheNextOpenStartsAfresh) {
    ControlBench bench;
    ControlSession& session = bench.Session();
    {
        ReadyWaitOverride never(NeverReady);
        LONG retVal = 7;
        EXPECT_EQ(session->Open(&retVal), S_FALSE);
        EXPECT_EQ(retVal, 0);
    }
    EXPECT_EQ(readyWaitAsked.load(), 10000u);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 1008);
    EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 1);
    EXPECT_TRUE(bench.trace.Has("CKoruCtrl::Open : WaitForSingleObject failed"));
    EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);

    // The controller that became ready too late is ended before a new one starts.
    EXPECT_TRUE(session.OpenSession());
    // One connection in all: the controller left over from the failed Open did not connect to the
    // terminal, only the new one did.
    EXPECT_EQ(bench.terminal.Peer().AcceptedCount(), 1);
}

TEST(KoruCtrlTest, ErrorDuringTheHandshakeDeliversThreeEventsWithTheCodeAndLeavesTheControlClosed) {
    ControlBench bench;
    bench.terminal.Answer('a', {"D"});  // too short: not a valid local mode message
    ControlSession& session = bench.Session();
    LONG retVal = 0;
    ASSERT_EQ(session->Open(&retVal), S_OK);
    ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE));

    // The order is part of the contract with the till: the error first, then its text for the
    // display, and OnLocalMode last as the end of the command.
    const std::vector<DISPID> expected = {DISPID_ONERROR, DISPID_ONDISPLAYTEXT, DISPID_ONLOCALMODE};
    EXPECT_EQ(session.Sink().Ids(), expected);
    // LastError must be set before the first of the three events goes out, so that a handler can
    // read the code in whichever one it listens to.
    for (const ControlEvent& event : session.Sink().Events()) {
        EXPECT_EQ(event.lastError, 2024);
        EXPECT_EQ(event.active, 0);
    }
    EXPECT_EQ(session.Sink().Last(DISPID_ONDISPLAYTEXT).displayText, "Feil format");
    EXPECT_EQ(session.Sink().Last(DISPID_ONLOCALMODE).result, 2);
    EXPECT_EQ(session.Sink().Last(DISPID_ONLOCALMODE).issuer, 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);

    // The controller stopped by itself; a new Open starts a new one.
    bench.terminal.Answer('a', {ControlTerminal::OpenResult()});
    session.Sink().Clear();
    EXPECT_TRUE(session.OpenSession());
}

// Follows a purchase from the call to its result. The properties are read inside the OnLocalMode
// handler as well, because that is where a till picks up the result: the record must be stored
// before the event is raised.
TEST(KoruCtrlTest, PurchaseRunsEndToEndAndTheResultIsReadInTheHandler) {
    ControlBench bench;
    ControlSession& session = bench.Session();
    ASSERT_TRUE(session.OpenSession());
    session.Sink().Clear();
    LONG totalInHandler = -1;
    std::string cardInHandler;
    session.Sink().OnEvent([&](const ControlEvent& event) {
        if (event.id != DISPID_ONLOCALMODE) return;
        session->get_TotalAmount(&totalInHandler);
        cardInHandler = session.Text(&IKoruCtrl::get_CardData);
    });

    LONG retVal = 0;
    ASSERT_EQ(session->Purchase(1250, ControlMissing(), &retVal), S_OK);
    EXPECT_EQ(retVal, 1);
    // The command has been accepted but its events have not been pumped yet, so LocalMode stays 0
    // until OnLocalMode is delivered.
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 0);
    ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE));

    const std::vector<DISPID> expected = {DISPID_ONDISPLAYTEXT, DISPID_ONPRINTERTEXT, DISPID_ONLOCALMODE};
    EXPECT_EQ(session.Sink().Ids(), expected);
    EXPECT_EQ(session.Sink().Last(DISPID_ONDISPLAYTEXT).displayText, "GODKJENT");
    EXPECT_EQ(session.Sink().Last(DISPID_ONPRINTERTEXT).printText, "KVITTERING");
    const ControlEvent result = session.Sink().Last(DISPID_ONLOCALMODE);
    EXPECT_EQ(result.result, 1);
    EXPECT_EQ(result.issuer, 3);
    EXPECT_EQ(result.localMode, 1);
    EXPECT_EQ(totalInHandler, 1250);
    EXPECT_EQ(cardInHandler, "************1234");
    EXPECT_EQ(session.Text(&IKoruCtrl::get_Timestamp), "20261222101500");
    EXPECT_EQ(session.Text(&IKoruCtrl::get_SessionNumber), "42");
    EXPECT_EQ(session.Text(&IKoruCtrl::get_StanAuth), "123456789012");
    EXPECT_EQ(session.Long(&IKoruCtrl::get_VerificationMethod), 1);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalModeResult), 1);

    std::string transfer;
    ASSERT_TRUE(bench.terminal.NextMessageWithCode('Q', transfer));
    EXPECT_EQ(transfer.size(), 62u);
    // The amount fills 11 characters from position 27 with leading zeros, so 1250 is sent as
    // 00000001250. Positions 21 to 24 are "0000".
    EXPECT_EQ(transfer.substr(21, 4), "0000");
    EXPECT_EQ(transfer[26], '0');
    EXPECT_EQ(transfer.substr(27, 11), "00000001250");
}

TEST(KoruCtrlTest, TwoSinksBothReceiveEveryEvent) {
    ControlBench bench;
    ControlSession& session = bench.Session();
    ControlRecordingSink second;
    const DWORD cookie = session.Advise(second);
    ASSERT_NE(cookie, 0u);
    ASSERT_TRUE(session.OpenSession());
    LONG retVal = 0;
    ASSERT_EQ(session->Purchase(500, ControlMissing(), &retVal), S_OK);
    // Waits for the second OnLocalMode, since the sinks were not cleared after the handshake had
    // delivered the first.
    ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE, 2));
    EXPECT_EQ(second.Ids(), session.Sink().Ids());
    // One event from the handshake and three from the purchase: display text, printer text and the
    // result.
    EXPECT_EQ(second.Ids().size(), 4u);
    // The second sink is a local that is destroyed before the bench, so its connection has to be
    // taken back while both exist.
    session.Unadvise(cookie);
}

// The baseline is taken before the bench exists and compared after the inner block has destroyed
// it, so a thread or descriptor left behind by a Close in mid-transaction shows up as a
// difference.
TEST(KoruCtrlTest, CloseDuringATransactionStopsTheControllerAndClearsTheMarks) {
    const ProcessCounts baseline = BaselineCounts();
    {
        ControlBench bench;
        // The terminal acknowledges the purchase with "[00]" and sends a display text but no
        // result, so the transaction stays open for Close to interrupt.
        bench.terminal.Answer('Q', {"[00]", "A01 SETT INN KORT"});
        ControlSession& session = bench.Session();
        ASSERT_TRUE(session.OpenSession());
        LONG retVal = 0;
        ASSERT_EQ(session->Purchase(1000, ControlMissing(), &retVal), S_OK);
        ASSERT_TRUE(session.WaitForEvents(DISPID_ONDISPLAYTEXT));

        ASSERT_EQ(session->Close(&retVal), S_OK);
        EXPECT_EQ(retVal, 1);
        EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 0);
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);
        EXPECT_TRUE(bench.trace.Has("CKoruCtrl::Close() successful"));
        // Looked for right after Close without pumping: the controller has to be stopped when
        // Close returns, not some time later.
        EXPECT_TRUE(bench.trace.Has("CKoruEventController::EventLoop() * * * * * * * * STOPPED"));

        // Closed again: a purchase is refused as on a control never opened.
        EXPECT_EQ(session->Purchase(1000, ControlMissing(), &retVal), S_FALSE);
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 2016);
    }
    EXPECT_TRUE(CountsBackWithTheTraceClosed(baseline));
}

// Close with nothing to close is a success for the caller, with S_OK and 1. The missing success
// line in the trace and the absent connection show that it did not go through the normal shutdown.
TEST(KoruCtrlTest, CloseOnAControlNeverOpenedSendsNothing) {
    ControlBench bench;
    ControlSession& session = bench.Session();
    LONG retVal = 0;
    EXPECT_EQ(session->Close(&retVal), S_OK);
    EXPECT_EQ(retVal, 1);
    EXPECT_EQ(bench.terminal.Peer().AcceptedCount(), 0);
    EXPECT_FALSE(bench.trace.Has("CKoruCtrl::Close() successful"));
}

TEST(KoruCtrlTest, CloseWhileTheHandshakeIsUnansweredEndsTheController) {
    // Only threads are compared here; the other count is set to accept any number.
    const ProcessCounts baseline{BaselineCounts().threads, kAnyCount};
    {
        ControlBench bench;
        bench.terminal.Answer('a', {});
        ControlSession& session = bench.Session();
        LONG retVal = 0;
        ASSERT_EQ(session->Open(&retVal), S_OK);
        // Waits until the controller has taken up the Open, so that Close meets a handshake in
        // progress and not a request still lying in the queue.
        ASSERT_TRUE(session.PumpUntil([&] { return bench.trace.Has("CKoruEventController::HandleEventFromGUI() : Open"); }));
        EXPECT_EQ(session->Close(&retVal), S_OK);
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);
        EXPECT_TRUE(bench.trace.Has("CKoruEventController::EventLoop() * * * * * * * * STOPPED"));

        // The unanswered device attributes of the old controller do not hold back the next open.
        bench.terminal.Answer('a', {ControlTerminal::OpenResult()});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(session.OpenSession());
        // An Open held back until the old unanswered attributes timed out would overrun this bound
        // or leave the trace line checked next.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_FALSE(bench.trace.Has("ERROR dar response not received"));
    }
    EXPECT_TRUE(CountsBackWithTheTraceClosed(baseline));
}

// Sets the three card values, runs an open and a purchase with them in place, and then searches
// the whole trace. A maintainer who adds a trace line to a setter, a command or a message dump has
// to keep these values out of it.
TEST(KoruCtrlTest, CardVerificationManualCardDataAndExpiryDateNeverReachTheTrace) {
    ControlBench bench;
    ControlSession& session = bench.Session();
    BSTR cvc = SysAllocString(OLESTR("913"));
    BSTR manual = SysAllocString(OLESTR("5555444433332222"));
    BSTR expiry = SysAllocString(OLESTR("0829"));
    EXPECT_EQ(session->put_CVC(cvc), S_OK);
    EXPECT_EQ(session->put_ManualCardData(manual), S_OK);
    EXPECT_EQ(session->put_ExpiryDate(expiry), S_OK);
    SysFreeString(cvc);
    SysFreeString(manual);
    SysFreeString(expiry);
    ASSERT_TRUE(session.OpenSession());
    LONG retVal = 0;
    ASSERT_EQ(session->Purchase(100, ControlMissing(), &retVal), S_OK);
    // The second OnLocalMode ends the purchase, so the trace searched below covers the complete
    // transaction and not just its start.
    ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE, 2));
    const std::string text = bench.trace.Text();
    EXPECT_EQ(text.find("913"), std::string::npos);
    EXPECT_EQ(text.find("5555444433332222"), std::string::npos);
    EXPECT_EQ(text.find("0829"), std::string::npos);
}

TEST(KoruCtrlTest, ConstructionTracesTheRouterChoiceAndTheVersion) {
    ControlBench bench;
    // Called for its side effect: the control is constructed here and writes both lines, without
    // any Open.
    bench.Session();
    EXPECT_TRUE(bench.trace.Has("KORU startup, Version: KORU - Version 00.01.25"));
    EXPECT_TRUE(bench.trace.Has("CKoruCtrl::CKoruCtrl : Using QVTMsgRouter"));
}

// Close comes while the result of the administration command is on its way. The controller clears
// its queue on a result, so a stop request that lay only in that queue could be lost, and Close
// would run into its limit. Several rounds raise the chance of hitting that moment.
TEST(KoruCtrlTest, CloseRightAfterACommandStopsTheControllerEvenWhenTheResultClearsTheQueue) {
    ControlBench bench;
    ControlSession& session = bench.Session();
    ASSERT_TRUE(session.OpenSession());
    for (int round = 0; round < 3; ++round) {
        LONG retVal = 0;
        ASSERT_EQ(session->Administration(0x3135, ControlMissing(), &retVal), S_OK);
        std::string admin;
        // Receipt by the terminal means that its answer is imminent, which brings Close close to
        // the arrival of the result.
        ASSERT_TRUE(bench.terminal.NextMessageWithCode('S', admin));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(session->Close(&retVal), S_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(bench.trace.Has("did not end in time"));
        EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 0);
        ASSERT_TRUE(session.OpenSession());
    }
}

// The controller waits for the handler to return, so a Close inside the handler cannot wait for
// the controller: each would hold up the other. Close therefore resets Active and LocalMode at
// once and leaves the thread to end after the handler has returned.
TEST(KoruCtrlTest, CloseFromAnEventHandlerReturnsAtOnceAndTheControllerStopsAfterTheHandler) {
    ControlBench bench;
    bench.terminal.Answer('Q', {"[00]", "A01 SETT INN KORT"});
    ControlSession& session = bench.Session();
    ASSERT_TRUE(session.OpenSession());
    std::chrono::steady_clock::duration closeTook{};
    HRESULT closed = E_FAIL;
    // Runs on the test thread while WaitForEvents pumps, so the locals it writes need no lock.
    session.Sink().OnEvent([&](const ControlEvent& event) {
        if (event.id != DISPID_ONDISPLAYTEXT) return;
        LONG retVal = 0;
        const auto start = std::chrono::steady_clock::now();
        closed = session->Close(&retVal);
        closeTook = std::chrono::steady_clock::now() - start;
    });
    LONG retVal = 0;
    ASSERT_EQ(session->Purchase(1000, ControlMissing(), &retVal), S_OK);
    ASSERT_TRUE(session.WaitForEvents(DISPID_ONDISPLAYTEXT));
    EXPECT_EQ(closed, S_OK);
    EXPECT_LT(closeTook, std::chrono::seconds(2));
    EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);
    // Here the stop does need pumping and time, unlike a Close outside a handler, after which the
    // trace line is already there.
    ASSERT_TRUE(session.PumpUntil([&] { return bench.trace.Has("* * * * * * * * STOPPED"); }, 5000));

    // Removed because it captures locals of this test and would close the session again on the
    // next display text.
    session.Sink().OnEvent(nullptr);
    EXPECT_TRUE(session.OpenSession());
}

// PerformCTRLCommand's own refusal raises OnError on the till's thread while no controller
// waits for the handler: a Close there is a plain Close, which has stopped the controller by
// the time it returns, and the refused command does not bring back marks that Close cleared.
// A command held back for the terminal's ACK waits while the apartment pumps: the events the
// controller raises meanwhile reach the till, so the controller goes on to the ACK and the
// command is queued, instead of both threads waiting for each other until the limit.
TEST(KoruCtrlTest, ACommandHeldBackForTheAckLetsTheControllersEventsThroughMeanwhile) {
    ControlBench bench;
    // The display text comes before the acknowledgement, so the controller must first get this
    // event through to the till before it can read the "[00]" that Purchase is waiting for.
    bench.terminal.Answer('I', {"A01 VENT LITT", "[00]"});
    ControlSession& session = bench.Session();
    ASSERT_TRUE(session.OpenSession());
    session.Sink().Clear();
    VARIANT data = ControlString("07XYZ");
    LONG retVal = 0;
    EXPECT_EQ(session->SendData(data, &retVal), S_OK);
    ControlFree(data);
    std::string sent;
    // Makes sure the send data message is out before Purchase is called, so that the purchase is
    // really behind an outstanding acknowledgement.
    ASSERT_TRUE(bench.terminal.NextMessageWithCode('I', sent));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(session->Purchase(100, ControlMissing(), &retVal), S_OK);
    EXPECT_EQ(retVal, 1);
    // Well inside the bound means that the acknowledgement released the purchase; a deadlock of
    // the two threads would show as a long wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(session.Sink().Count(DISPID_ONDISPLAYTEXT), 1) << "delivered while Purchase waited";
    EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 0);
    EXPECT_TRUE(bench.trace.Has("CKoruEventController::PerformCTRLCommand() : application ack received, continuing"));
    ASSERT_TRUE(bench.terminal.NextMessageWithCode('Q', sent));
}

// Runs a command against a missing acknowledgement until it is refused with 2025, and closes the
// control in the OnError this raises. No controller is waiting for this handler, so Close can join
// the thread here, unlike in a handler for an event that the controller raised.
TEST(KoruCtrlTest, CloseInTheOnErrorOfARefusedCommandStopsTheControllerBeforeItReturns) {
    struct Case {
        const char* what;
        char unacknowledged;  // the code of the message the terminal never acknowledges
        std::function<void(ControlSession&)> first;
        std::function<HRESULT(ControlSession&, LONG*)> refused;
        // The two commands report the refusal differently: Purchase returns S_FALSE,
        // Administration returns S_OK, so for the latter LastError and OnError are the only signs.
        HRESULT answer;
    } cases[] = {
        {"a purchase behind an unacknowledged send data", 'I',
         [](ControlSession& session) {
             VARIANT data = ControlString("07XYZ");
             LONG retVal = 0;
             EXPECT_EQ(session->SendData(data, &retVal), S_OK);
             ControlFree(data);
         },
         [](ControlSession& session, LONG* retVal) { return session->Purchase(100, ControlMissing(), retVal); },
         S_FALSE},
        {"an administration 0x3132 behind an unacknowledged purchase", 'Q',
         [](ControlSession& session) {
             LONG retVal = 0;
             EXPECT_EQ(session->Purchase(100, ControlMissing(), &retVal), S_OK);
         },
         [](ControlSession& session, LONG* retVal) {
             return session->Administration(0x3132, ControlMissing(), retVal);
         },
         S_OK},
    };
    // Shortens the wait for the missing acknowledgement to 300 ms and takes the override back at
    // the end, also when an ASSERT ends the test early.
    struct HoldBackLimit {
        HoldBackLimit() { SetHoldBackLimitMs(300); }
        ~HoldBackLimit() { SetHoldBackLimitMs(0); }
    } limit;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ControlBench bench;
        bench.terminal.Answer(test.unacknowledged, {});  // the next command is refused with 2025
        ControlSession& session = bench.Session();
        ASSERT_TRUE(session.OpenSession());
        test.first(session);
        std::string sent;
        // The first message must have reached the terminal before the refused command is called,
        // so that it is this message whose acknowledgement is missing.
        ASSERT_TRUE(bench.terminal.NextMessageWithCode(test.unacknowledged, sent));

        HRESULT closed = E_FAIL;
        bool stoppedWhenCloseReturned = false;
        LONG activeAfterClose = -1;
        session.Sink().OnEvent([&](const ControlEvent& event) {
            if (event.id != DISPID_ONERROR) return;
            LONG closeRetVal = 0;
            closed = session->Close(&closeRetVal);
            // Recorded inside the handler, since a check after the command has returned could not
            // tell whether the thread had ended before Close returned or only later.
            stoppedWhenCloseReturned =
                ControllerHost::Thread() == nullptr && bench.trace.Has("* * * * * * * * STOPPED");
            session->get_Active(&activeAfterClose);
        });
        LONG retVal = 0;
        EXPECT_EQ(test.refused(session, &retVal), test.answer);
        // The code of the refusal must survive the Close made in the handler, as the till may read
        // it only after the command returns.
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 2025);
        EXPECT_EQ(closed, S_OK);
        EXPECT_TRUE(stoppedWhenCloseReturned);
        EXPECT_EQ(activeAfterClose, 0);
        EXPECT_TRUE(bench.trace.Has("CKoruCtrl::Close() successful"));
        EXPECT_FALSE(bench.trace.Has("called from an event handler"));
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1) << "no command is left under way";

        session.Sink().OnEvent(nullptr);
        // Acknowledges the message again, so that a failure of the next Open would come from a
        // mark left behind and not from the terminal.
        bench.terminal.Answer(test.unacknowledged, {"[00]"});
        EXPECT_TRUE(session.OpenSession()) << "the next Open is not refused";
    }
}

// The till may drop its last reference to the control in code that runs while Close pumps
// (an event handler, a call from another of its threads). The controller's proxy then holds
// the last reference, and its release, queued as the controller thread ends, is run by
// Close's own wait: the control must outlive that Close and go once it has returned.
TEST(KoruCtrlTest, TheLastReferenceDroppedWhileCloseWaitsLetsCloseFinishFirst) {
    // Works on the raw interface and not through ControlSession, because the test must decide
    // itself when the single reference it got from CoCreateInstance is released.
    ControlBench bench;
    // Remembers whether the call succeeded, since only a successful CoInitializeEx may be matched
    // by CoUninitialize at the end.
    const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ASSERT_EQ(DllRegisterServer(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid), S_OK);
    IKoruCtrl* control = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl, reinterpret_cast<void**>(&control)),
              S_OK);
    ControlRecordingSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(AdviseEvents(control, DIID__IKoruCtrlEvents, &sink, &cookie), S_OK);
    LONG retVal = 0;
    ASSERT_EQ(control->Open(&retVal), S_OK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink.Count(DISPID_ONLOCALMODE) == 0 && std::chrono::steady_clock::now() < end) PumpMessages(50);
    ASSERT_EQ(sink.Count(DISPID_ONLOCALMODE), 1);
    // Disconnects the sink while the control is certain to exist; after the Close below there is
    // no object left to do it through.
    ASSERT_EQ(UnadviseEvents(control, DIID__IKoruCtrlEvents, cookie), S_OK);

    // Runs inside Close's wait: the till's reference goes, and the controller is let finish,
    // so its last release is queued behind this call and runs in the same wait.
    IKoruCtrl* held = control;
    DWORD controllerEnded = WAIT_FAILED;
    CApartmentAction drop([&] {
        held->Release();
        held = nullptr;
        // Holds this call until the controller thread has ended. Its last release is then already
        // queued when the call returns, so Close, still pumping, meets it before it finishes.
        controllerEnded = WaitForSingleObject(ControllerHost::Thread(), 10000);
    });
    IStream* stream = nullptr;
    // Marshalled on the test thread, which ties the object to this apartment: a call through the
    // proxy is queued here and runs when this thread pumps.
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &drop, &stream), S_OK);
    std::thread caller([stream] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IDispatch* proxy = nullptr;
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&proxy)))) {
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            // Blocks the calling thread until the test thread pumps, which next happens inside
            // Close. The member number has no meaning, as the action runs for any of them.
            proxy->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
            proxy->Release();
        }
        CoUninitialize();
    });
    // Waits until the call is queued without running it. Pumping here instead would drop the
    // reference before Close has started, and the test would miss its case.
    pollfd queued{GetApartmentPumpDescriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&queued, 1, 10000), 1);

    const auto start = std::chrono::steady_clock::now();
    // The pointer is still good on entry because the test's reference has not been released yet;
    // during the call the control has to keep itself alive. After it returns, control must not be
    // used again.
    EXPECT_EQ(control->Close(&retVal), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(retVal, 1);
    EXPECT_EQ(held, nullptr);
    // Shows that the wait in the action ended because the thread was gone and not by time-out, so
    // the intended order of releases did take place.
    EXPECT_EQ(controllerEnded, WAIT_OBJECT_0);
    EXPECT_FALSE(bench.trace.Has("did not end in time"));
    // The last release has destroyed the control; the session's channel went with the thread.
    EXPECT_EQ(ControllerHost::Channel(), nullptr);

    caller.join();
    // Lets calls still queued for this apartment run, such as a release made through the proxy,
    // before the apartment is closed and the action object goes out of scope.
    PumpMessages(0);
    if (apartment) CoUninitialize();
}
