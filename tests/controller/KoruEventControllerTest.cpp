/*
 * Drives a CKoruEventController through a harness in which the router side plays the terminal, the
 * host side plays the back end and a control records the events the till would get. A typical test
 * opens a session, hands in commands with Perform, reads what the controller sends with
 * FromController, replies with ToController and then compares recorded events, trace and state.
 * The controller works beside the test thread, so many state checks poll with Eventually. The
 * fixture compares process counts before and after a test, so a harness must be stopped and
 * released before the next one is built.
 */
#include "controller/KoruEventController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/ControllerHarness.h"
#include "common/Eventually.h"
#include "common/ProcessCounts.h"
#include "controller/SessionChannel.h"
#include "controller/HostRelay.h"
#include "link/RouterSettings.h"
#include "platform/Event.h"
#include "platform/Socket.h"
#include "support/ErrorCodes.h"
#include "support/SessionDataStore.h"

namespace {

using namespace std::chrono_literals;

// A wait of 0 ms only polls: the result is true if the event is signalled at this very moment. A
// caller that expects true must therefore first know that the controller has ended.
bool StoppedSignalled(ControllerHarness& c) {
    return platform::WaitForSingleObject(c.channel.hKoruEventControllerStopped, 0) == platform::WAIT_OBJECT_0;
}

// Link errors (2104) and silence (2008) share this text, so a test can tell the two apart by the
// error code alone.
const std::string BROKEN = "BRUDD MED TERMINALEN";
const std::string UNKNOWN_MESSAGE = "CKoruEventController::HandleMessageFromItu() Ukjent melding fra terminalen";
const std::string BUSY_TEXT = "Terminal opptatt ADM";

// Builds a command that carries one complete block. The payload starts zeroed and is filled by
// plain copies, so iCode must have at least two characters and data must fit both the payload's
// data field and a 16-bit length.
GuiCommand SendData(const std::string& iCode, const std::string& data) {
    GuiCommand command{};
    command.command = GUICMD_SEND_DATA;
    std::memcpy(command.payload.sendData.iCode, iCode.data(), 2);
    command.payload.sendData.dataLength = static_cast<std::int16_t>(data.size());
    command.payload.sendData.lastBlock = 1;
    std::memcpy(command.payload.sendData.data, data.data(), data.size());
    return command;
}

// The 'I' message with iCode 10 that carries `request` for the host, with the reply
// time-out digits `seconds`.
std::string HostRequest(const std::string& request, const std::string& seconds = "030") {
    // The part before the request is 16 bytes: 11 of header, a space, three digits and a space.
    // With the default time-out "REQ" becomes "I1020000000 030 REQ". Keep seconds at three digits,
    // or the request moves away from its place.
    return "I1020000000 " + seconds + " " + request;
}



// Owns at most one harness at a time. Opened and Connect build on each other: Opened leaves a
// finished session with the router link down again, and Connect brings the link up for tests in
// which the terminal speaks first.
class KoruEventControllerTest : public ::testing::Test {
protected:
    // Taken before a harness exists, so that whatever a test creates shows up as a difference at
    // the end.
    void SetUp() override { baseline = BaselineCounts(); }
    void TearDown() override {
        // A test that runs its cases in a loop may already have stopped and released its last
        // harness. Stop must also succeed for a controller that has ended by itself or was never
        // started, since such tests end here too.
        if (h) {
            EXPECT_TRUE(h->Stop());
        }
        // The harness has to be gone before the counts are compared, or what it holds itself would
        // be counted as left behind.
        h.reset();
        ProcessCounts now;
        EXPECT_TRUE(CountsBackTo(baseline, now)) << now << " (was " << baseline << ")";
    }
    // A fresh harness; the answer wait is short where a test waits for it to pass.
    ControllerHarness& Make(std::int32_t answerTimeoutMs = 5000) {
        // make_unique builds the new harness before the assignment destroys the old one. Loops
        // therefore call h.reset() first, so that two harnesses never exist side by side.
        h = std::make_unique<ControllerHarness>(answerTimeoutMs);
        return *h;
    }
    ControllerHarness& Opened(std::int32_t answerTimeoutMs = 5000) {
        ControllerHarness& harness = Make(answerTimeoutMs);
        // The ASSERT macros need a function that returns void, so a failed start is recorded here
        // and the test goes on to fail at its next step.
        EXPECT_TRUE(harness.Start());
        EXPECT_TRUE(harness.OpenSession());
        // Drops the events of the open itself. Later checks compare the complete list of event
        // names and use fixed positions in it.
        harness.control.Clear();
        return harness;
    }
    // Gets the router link connected again after the open: a send data command, which the
    // terminal acknowledges. The link then stays up until the next local mode message.
    void Connect(ControllerHarness& harness) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(harness.Perform(SendData("07", "X")));
        ASSERT_EQ(harness.FromController(), "I0720000000X");
        harness.ToController("[00]");
        // Returning while the ACK is still unhandled would make the next command wait inside
        // Perform and would blur later checks of the ACK state.
        ASSERT_TRUE(Eventually([&] { return !harness.Controller()->isWaitingForApplicationAck(); }));
    }
    // One host exchange of the terminal: its request is acknowledged and goes out, the host's
    // reply comes back as "I11", and the terminal acknowledges that.
    void HostExchange(ControllerHarness& harness, const std::string& request, const std::string& reply) {
        harness.ToController(HostRequest(request));
        ASSERT_EQ(harness.FromController(), "[00]");
        std::string received;
        // Reading the request proves that the host connection is up before the reply is sent. No
        // "I14" follows in this helper, so afterwards the host connection is still open and the
        // terminal's host traffic has not ended.
        ASSERT_TRUE(harness.host.NextMessage(received));
        harness.host.Send(reply);
        ASSERT_EQ(harness.FromController(), "I1120000000" + reply);
        harness.ToController("[00]");
    }
    // Checks the three events of a reported error: the code, then the text, then a failed local
    // mode that releases the till. The record must be empty before the error is provoked, because
    // the events are read at positions 0 to 2 and an additional name fails the comparison.
    void ExpectTerminalError(ControllerHarness& harness, std::int32_t code, const std::string& text) {
        ASSERT_TRUE(harness.control.WaitForCount(3));
        const std::vector<FakeKick> kicks = harness.control.Kicks();
        EXPECT_EQ(harness.control.Names(), "Error,DisplayText,LocalMode");
        EXPECT_EQ(kicks[0].lastError, code);
        EXPECT_EQ(kicks[1].text, text);
        EXPECT_EQ(kicks[1].lastError, code) << "LastError already holds the code in every handler";
        EXPECT_EQ(kicks[2].result, 0);
        EXPECT_EQ(kicks[2].resultAcc, '0');
    }

    std::unique_ptr<ControllerHarness> h;
    ProcessCounts baseline;
};

// ---------------------------------------------------------------------------------------
// Open, close and start-up

TEST_F(KoruEventControllerTest, OpenSendsDeviceAttributesAndTheLocalModeAnswerCompletesIt) {
    // The answer wait is 2000 ms so that the 2500 ms sleep at the end outlasts it: a wait left
    // armed by mistake would then have raised its error events.
    ControllerHarness& c = Make(2000);
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(c.Perform(GUICMD_OPEN));
    EXPECT_EQ(c.FromController(), ControllerHarness::DEVICE_ATTRIBUTES);
    // The router can receive the message before the sending side has set the flag, so the flag is
    // polled rather than read once.
    EXPECT_TRUE(Eventually([&c] { return c.channel.DarPending(); }));
    EXPECT_FALSE(c.Controller()->isWaitingForApplicationAck()) << "the device attributes arm no ACK wait";

    c.ToController("D 012");
    FakeKick kick;
    ASSERT_TRUE(c.control.WaitFor("LocalMode", &kick));
    EXPECT_EQ(kick.result, 1);
    EXPECT_EQ(c.FromController(), "[00]");
    EXPECT_TRUE(c.router.WaitClosed()) << "the link is disconnected after every local mode message";
    EXPECT_FALSE(c.channel.DarPending());
    // A value of -1 means that no answer wait is armed.
    EXPECT_EQ(c.Controller()->getTimeoutValue(), -1);

    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(c.control.Names(), "LocalMode") << "no time-out while nothing is awaited";
}

// The character after 'D' decides the result: the space in "D 012" gives 1, the '1' in "D1012"
// gives 0. The message is still well formed, so it is acknowledged with "[00]" and no error is
// raised.
TEST_F(KoruEventControllerTest, OpenResultWithClearedFlagIsStoredTracedAndTheLoopGoesOn) {
    ControllerHarness& c = Make();
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(c.Perform(GUICMD_OPEN));
    ASSERT_EQ(c.FromController(), ControllerHarness::DEVICE_ATTRIBUTES);
    c.ToController("D1012");
    FakeKick kick;
    ASSERT_TRUE(c.control.WaitFor("LocalMode", &kick));
    EXPECT_EQ(kick.result, 0);
    EXPECT_EQ(c.FromController(), "[00]");
    EXPECT_TRUE(Eventually([&] {
        return c.TraceHas("CKoruEventController::HandleMessageFromItu() : Open - invalid localmode result from terminal");
    }));
    EXPECT_FALSE(c.WaitStopped(300));
}

// Until the open has been answered an error ends the event loop, whereas the same kinds of error
// in an open session let it go on. The exit code is 0 all the same, as after an ordinary close.
TEST_F(KoruEventControllerTest, ErrorDuringTheOpenHandshakeIsReportedAndStopsTheController) {
    struct Case {
        const char* what;
        // What the terminal does in place of a proper answer; an empty action stands for silence.
        std::function<void(ControllerHarness&)> terminal;
        std::int32_t code;
        std::string text;
        std::int32_t answerTimeoutMs;  // short only where the test waits for it to pass
    } cases[] = {
        {"unknown message", [](ControllerHarness& c) { c.ToController("E"); }, 2024, UNKNOWN_MESSAGE, 5000},
        {"invalid local mode message", [](ControllerHarness& c) { c.ToController("D"); }, 2024, "Feil format", 5000},
        {"link error: length field above 4096", [](ControllerHarness& c) { c.router.SendRaw("\x10\x01"); }, 2104,
         BROKEN, 5000},
        {"silence", [](ControllerHarness&) {}, 2008, BROKEN, 600},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ControllerHarness& c = Make(test.answerTimeoutMs);
        ASSERT_TRUE(c.Start());
        ASSERT_TRUE(c.Perform(GUICMD_OPEN));
        ASSERT_EQ(c.FromController(), ControllerHarness::DEVICE_ATTRIBUTES);
        test.terminal(c);
        ExpectTerminalError(c, test.code, test.text);
        EXPECT_TRUE(c.WaitStopped());
        EXPECT_EQ(c.ExitCode(), 0u);
        EXPECT_TRUE(StoppedSignalled(c));
        EXPECT_TRUE(c.router.WaitClosed()) << "the link was destroyed";
        EXPECT_FALSE(c.channel.DarPending());
        EXPECT_TRUE(c.Stop());
        // Releases this case's harness before the next pass builds another one, and tells TearDown
        // that nothing is left to stop.
        h.reset();
    }
}

TEST_F(KoruEventControllerTest, UnreachableRouterOnOpenReports2106AndStops) {
    ControllerHarness& c = Make();
    // Port 1 replaces the harness's own router port, so the connection attempt fails. The file
    // must be rewritten before Start for the controller to work with it.
    c.WriteIni(1, c.host.Port());
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(c.Perform(GUICMD_OPEN));
    ExpectTerminalError(c, 2106, "Connection to QVTMsgRouter failed");
    EXPECT_TRUE(c.WaitStopped());
}

// Checks the order of the shutdown through the trace. Whoever waits for the stopped event may tear
// things down at once, so the signal has to come after the stop steps.
TEST_F(KoruEventControllerTest, CloseRunsTheStopSequenceAndSignalsStoppedOnlyAfterIt) {
    ControllerHarness& c = Opened();
    Connect(c);
    EXPECT_FALSE(StoppedSignalled(c)) << "a queued command is no stopped signal";
    ASSERT_TRUE(c.Perform(GUICMD_CLOSE));
    ASSERT_TRUE(c.WaitStopped());
    EXPECT_TRUE(StoppedSignalled(c));
    EXPECT_EQ(c.ExitCode(), 0u);
    EXPECT_TRUE(c.router.WaitClosed());
    // The trace is read only after WaitStopped. A text that is not found gives npos, the largest
    // size_t, so a missing "stopping5" fails the comparison with the signalling line.
    const std::string trace = c.TraceText();
    const std::size_t stopping3 = trace.find(" CKoruEventController::EventLoop() stopping3");
    const std::size_t signalled = trace.find("CKoruEventController::EventLoop() Signalling stopped state to GUI");
    const std::size_t stopped = trace.find("* * * * * * * * STOPPED * * * * * * * * * *");
    ASSERT_NE(stopping3, std::string::npos);
    EXPECT_LT(stopping3, trace.find(" CKoruEventController::EventLoop() stopping5"));
    EXPECT_LT(trace.find(" CKoruEventController::EventLoop() stopping5"), signalled);
    EXPECT_LT(signalled, stopped);
}

TEST_F(KoruEventControllerTest, FailedReadyEventReports1040AndReleasesEverything) {
    ControllerHarness& c = Make();
    platform::CloseHandle(c.channel.hKoruEventController);
    // Without a handle SetEvent must fail, which is the failure wanted here. Clearing the field
    // also keeps the closed handle from being used again.
    c.channel.hKoruEventController = nullptr;
    {
        // The loop runs directly on the test's thread, as a failed start-up returns at once. The
        // inner block destroys the controller before the events and signals are checked.
        CKoruEventController controller(c.channel, 1000);
        EXPECT_EQ(controller.EventLoop(&c.control), 1);
    }
    ExpectTerminalError(c, 1040, "SET EVENT FAILED");
    EXPECT_TRUE(StoppedSignalled(c)) << "even a failed start-up signals that nothing runs any more";
    EXPECT_TRUE(c.TraceHas("SetEvent(hKoruEventController) failed ("));
}

// Both start-up failures make EventLoop return 1, but this one raises no event at all, while the
// failed ready event reports 1040 to the control.
TEST_F(KoruEventControllerTest, HostBackEndThatCannotStartEndsTheStartUpAndReleasesTheLink) {
    ControllerHarness& c = Make();
    // Counted with the harness already built, so the comparison at the end sees only what the
    // controller's failed start added or forgot to give back.
    const int libraryUses = platform::WsaStartupCount();
    platform::FailWsaStartup(platform::WSASYSNOTREADY);
    {
        CKoruEventController controller(c.channel, 1000);
        EXPECT_EQ(controller.EventLoop(&c.control), 1);
        EXPECT_TRUE(StoppedSignalled(c)) << "released and signalled before EventLoop returned";
    }
    EXPECT_NE(platform::WaitForSingleObject(c.channel.hKoruEventController, 0), platform::WAIT_OBJECT_0) << "never ready";
    EXPECT_EQ(platform::WsaStartupCount(), libraryUses);
    EXPECT_EQ(c.control.Names(), "") << "the control learns of it by the missing ready signal only";
}

TEST_F(KoruEventControllerTest, MissingHostPortIsTracedOnceAndTheControllerBecomesReady) {
    ControllerHarness& c = Make();
    // A port of 0 counts as a missing parameter. A till without a host port can still start; the
    // lack shows only when the terminal asks for the host.
    c.WriteIni(c.router.Port(), 0);
    ASSERT_TRUE(c.Start());
    EXPECT_EQ(c.TraceCount("CKoruEventController::EventLoop() ERROR: Could not find parameter HostPort in Section HOST "
                           "in ini file"),
              1);
    EXPECT_EQ(c.TraceCount("Could not find parameter HostIpAddress"), 0);
}

// 16 bits would wrap 65536 + p to the port p: a value outside 1 to 65535 is a missing one.
TEST_F(KoruEventControllerTest, HostPortOutsideOneTo65535IsTracedAndTakenAsMissing) {
    ControllerHarness& probe = Make();
    const std::string wrapped = std::to_string(65536 + probe.host.Port());
    h.reset();
    for (const std::string& value : {wrapped, std::string("-1")}) {
        SCOPED_TRACE(value);
        ControllerHarness& c = Make();
        // Written as whole text because the port is not always a usable number here, as with "-1".
        c.dir.Write("koru.ini", "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" +
                                    std::to_string(c.router.Port()) +
                                    "\n[HOST]\nHostIpAddress=127.0.0.1\nHostPort=" + value + "\n");
        ASSERT_TRUE(c.Start());
        EXPECT_EQ(c.TraceCount("CKoruEventController::EventLoop() ERROR: parameter HostPort in Section HOST in ini "
                               "file is not a port from 1 to 65535: "),
                  1);
        EXPECT_TRUE(c.TraceHas("Could not find parameter HostPort in Section HOST"));
        // The open needs no host port, so it succeeds. The host request is acknowledged first, and
        // then "I15" tells the terminal that the connection failed.
        ASSERT_TRUE(c.OpenSession());
        Connect(c);
        c.ToController(HostRequest("REQ"));
        EXPECT_EQ(c.FromController(), "[00]");
        EXPECT_EQ(c.FromController(), "I15200000000Oppkobling feilet");
        c.ToController("[00]");
        EXPECT_EQ(c.host.AcceptedCount(), 0) << "nothing reached the port the value wraps to";
        EXPECT_TRUE(c.Stop());
        h.reset();
    }
}

TEST_F(KoruEventControllerTest, RouterPortAbove65535IsTracedAndTakenAsMissing) {
    ControllerHarness& c = Make();
    c.dir.Write("koru.ini", "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" +
                                std::to_string(65536 + c.router.Port()) + "\n[HOST]\nHostIpAddress=127.0.0.1\nHostPort=" +
                                std::to_string(c.host.Port()) + "\n");
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(c.Perform(GUICMD_OPEN));
    // The command is accepted, but without a valid router port no connection is attempted; 300 ms
    // of quiet and a count of 0 accepted connections show it.
    EXPECT_TRUE(c.router.NothingWithin(300));
    EXPECT_EQ(c.router.AcceptedCount(), 0) << "nothing reached the port the value wraps to";
    EXPECT_TRUE(c.TraceHas("CComRouter::Open() ERROR: parameter Port in Section MSGROUTER in ini file is not a port "
                           "from 1 to 65535: "));
}

// With the switch at 0 the serial link is started, at 9600 baud unless the ini file gives another
// rate. With the switch at 1 a BaudRate in the file has no effect.
TEST_F(KoruEventControllerTest, RouterSwitchChoosesTheLinkAndTheSerialLinkGetsTheBaudRate) {
    struct Case {
        int routerSwitch;
        const char* extra;
        const char* trace;
    } cases[] = {
        {0, "", "Starting serial communication task, speed=9600"},
        {0, "[TERMINAL]\nBaudRate=19200\n", "Starting serial communication task, speed=19200"},
        {1, "[TERMINAL]\nBaudRate=19200\n", "Starting tcp/ip communication task"},
    };
    for (const Case& test : cases) {
        ControllerHarness& c = Make();
        c.WriteIni(c.router.Port(), c.host.Port(), test.extra);
        // The switch must be set before Start, since the link is chosen while the controller
        // starts up.
        SetRouterSwitch(test.routerSwitch);
        ASSERT_TRUE(c.Start());
        EXPECT_TRUE(c.TraceHas(test.trace)) << test.trace;
        if (test.routerSwitch != 0) {
            EXPECT_FALSE(c.TraceHas("speed=")) << "no baud rate for the router link";
        }
        EXPECT_TRUE(c.Stop());
        h.reset();
    }
}

// ---------------------------------------------------------------------------------------
// A purchase and the terminal's messages

TEST_F(KoruEventControllerTest, PurchaseWithDisplayHostRequestReceiptAndResult) {
    ControllerHarness& c = Opened();
    ASSERT_TRUE(c.Perform(ControllerTransferAmount(1250)));
    const std::string q = c.FromController();
    ASSERT_EQ(q.size(), 62u);
    EXPECT_EQ(q[0], 'Q');
    // The amount stands at offset 27 as 11 digits padded with zeros, so 1250 becomes
    // "00000001250".
    EXPECT_EQ(q.substr(27, 11), "00000001250");
    // A command arms two waits: one for the ACK and one for the answer. The ACK ends only the
    // first; the second lasts until the result arrives or 5000 ms pass.
    EXPECT_TRUE(c.Controller()->isWaitingForApplicationAck());
    EXPECT_EQ(c.Controller()->getTimeoutValue(), 5000);
    c.ToController("[00]");
    EXPECT_TRUE(Eventually([&] { return !c.Controller()->isWaitingForApplicationAck(); }));

    c.ToController("A01 SETT INN KORT");
    FakeKick kick;
    ASSERT_TRUE(c.control.WaitFor("DisplayText", &kick));
    // The four bytes "A01 " are cut off, so the till sees only the text.
    EXPECT_EQ(kick.text, "SETT INN KORT");
    EXPECT_EQ(c.FromController(), "[00]");

    c.ToController(HostRequest("AUTH-REQUEST"));
    EXPECT_EQ(c.FromController(), "[00]");
    std::string request;
    ASSERT_TRUE(c.host.NextMessage(request));
    EXPECT_EQ(request, "AUTH-REQUEST");
    EXPECT_FALSE(c.Controller()->isTerminalBusy()) << "host traffic inside a payment does not make the terminal busy";
    c.host.Send("AUTH-REPLY");
    EXPECT_EQ(c.FromController(), "I1120000000AUTH-REPLY");
    // A forwarded host reply goes to the terminal as a message of its own, so it needs an ACK just
    // as a command does.
    EXPECT_TRUE(c.Controller()->isWaitingForApplicationAck());
    c.ToController("[00]");
    // "I14" ends the host traffic: the controller acknowledges it and closes the host connection,
    // while the router link stays up for the receipt and the result.
    c.ToController("I1420000000");
    EXPECT_EQ(c.FromController(), "[00]");
    EXPECT_TRUE(c.host.WaitClosed());

    c.ToController("B0 0KVITTERING");
    ASSERT_TRUE(c.control.WaitFor("PrintText", &kick));
    EXPECT_EQ(kick.text, "KVITTERING");
    EXPECT_EQ(c.FromController(), "[00]");

    c.ToController("D 012;4925000000001234;20261222101500;1;");
    ASSERT_TRUE(c.control.WaitFor("LocalMode", &kick));
    EXPECT_EQ(kick.result, 1);
    // The stored text is the whole message with its 'D', unlike display and print texts, which
    // lose their leading bytes.
    EXPECT_EQ(kick.text, "D 012;4925000000001234;20261222101500;1;");
    EXPECT_EQ(c.FromController(), "[00]");
    EXPECT_TRUE(c.router.WaitClosed());
    EXPECT_EQ(c.Controller()->getTimeoutValue(), -1);
    EXPECT_EQ(c.control.Names(), "DisplayText,PrintText,LocalMode");
}

// No "I14" is sent here, so the host connection is still open when the result arrives. The local
// mode message has to close both connections.
TEST_F(KoruEventControllerTest, LocalModeAfterTransferDisconnectsTheHostToo) {
    ControllerHarness& c = Opened();
    ASSERT_TRUE(c.Perform(ControllerTransferAmount(100)));
    ASSERT_EQ(c.FromController()[0], 'Q');
    c.ToController("[00]");
    ASSERT_NO_FATAL_FAILURE(HostExchange(c, "R", "OK"));
    c.ToController("D 012");
    ASSERT_TRUE(c.control.WaitFor("LocalMode"));
    EXPECT_TRUE(c.host.WaitClosed());
    EXPECT_TRUE(c.router.WaitClosed());
}

TEST_F(KoruEventControllerTest, TerminalErrorsRaiseErrorThenDisplayThenLocalModeAndTheLoopGoesOn) {
    struct Case {
        const char* what;
        std::function<void(ControllerHarness&)> terminal;
        std::int32_t code;
        std::string text;
        std::string answer;  // empty: none
        // When false, the state of the router link is simply not checked for that case.
        bool disconnects;
    } cases[] = {
        {"invalid print text", [](ControllerHarness& c) { c.ToController("B0#0TEXT"); }, 2024, "Feil print format",
         "[03]", false},
        {"invalid local mode", [](ControllerHarness& c) { c.ToController("D "); }, 2024, "Feil format", "[03]", true},
        {"unknown message 'E'", [](ControllerHarness& c) { c.ToController("E"); }, 2024, UNKNOWN_MESSAGE, "[03]",
         true},
        {"link error report", [](ControllerHarness& c) { c.router.SendRaw("\x10\x01"); }, 2104, BROKEN, "", false},
        {"silence for the whole answer wait", [](ControllerHarness&) {}, 2008, BROKEN, "", true},
    };
    // All cases share one session, so each payment also proves that the error before it left the
    // controller able to work and, where the link was closed, to connect again.
    ControllerHarness& c = Opened(2000);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ASSERT_TRUE(c.Perform(ControllerTransferAmount(500)));
        ASSERT_EQ(c.FromController()[0], 'Q');
        c.ToController("[00]");
        // The terminal's next step waits until the ACK has been handled, so that the outcome comes
        // from that step and not from an ACK still on its way.
        ASSERT_TRUE(Eventually([&] { return !c.Controller()->isWaitingForApplicationAck(); }));
        c.control.Clear();
        test.terminal(c);
        ExpectTerminalError(c, test.code, test.text);
        if (!test.answer.empty()) {
            EXPECT_EQ(c.FromController(), test.answer);
        }
        if (test.disconnects) {
            EXPECT_TRUE(c.router.WaitClosed());
            EXPECT_TRUE(Eventually([&] { return c.Controller()->getTimeoutValue() == -1; }));
        }
        EXPECT_FALSE(c.Controller()->isTerminalBusy());
        // The short wait of 50 ms expects no end: the session survives these errors, in contrast
        // to the open handshake.
        EXPECT_FALSE(c.WaitStopped(50)) << "after the open handshake an error does not stop the controller";
    }
    EXPECT_TRUE(c.TraceHas("CKoruEventController::EventLoop() CKoruEventController::EventLoop() WAIT_TIMEOUT"));
}

// A bad display text is not treated as a terminal error: the till gets a replacement text, the
// last error stays 0, and the terminal still receives "[00]" rather than "[03]".
TEST_F(KoruEventControllerTest, InvalidDisplayTextShowsTheErrorTextWithoutAnErrorCode) {
    ControllerHarness& c = Opened();
    Connect(c);
    c.ToController("A21 X");
    FakeKick kick;
    ASSERT_TRUE(c.control.WaitFor("DisplayText", &kick));
    EXPECT_EQ(kick.text, "ERROR Invalid displayText received from ITU");
    EXPECT_EQ(kick.lastError, 0);
    EXPECT_EQ(c.FromController(), "[00]");
    EXPECT_EQ(c.control.Names(), "DisplayText");
}

TEST_F(KoruEventControllerTest, MessagesWithOnlyACodeGetTheirAnswers) {
    struct Case {
        std::string message;
        // "F" and "R" are refused with "[03]" but, unlike an unknown message such as "E", do not
        // close the link; the loop runs through on a single connection.
        std::string answer;
    } cases[] = {{"C", "[00]"}, {"F", "[03]"}, {"R", "[03]"}};
    ControllerHarness& c = Opened();
    Connect(c);
    for (const Case& test : cases) {
        c.ToController(test.message);
        EXPECT_EQ(c.FromController(), test.answer) << test.message;
    }
    EXPECT_EQ(c.Controller()->getTimeoutValue(), 5000) << "'C' restarts the answer wait";
    EXPECT_EQ(c.control.Names(), "");
}

TEST_F(KoruEventControllerTest, DeviceAttributeRequestIsAnsweredWithTheStoredAttributesOnly) {
    ControllerHarness& c = Opened();
    Connect(c);
    c.ToController("`");
    EXPECT_EQ(c.FromController(), ControllerHarness::DEVICE_ATTRIBUTES);
    EXPECT_TRUE(c.router.NothingWithin(300)) << "no response message besides";
    // The flag belongs to attributes that the controller sends on its own account and awaits an
    // answer to. A reply to the terminal's request must leave it alone.
    EXPECT_FALSE(c.channel.DarPending());
    EXPECT_TRUE(c.TraceHas("CKoruEventController::HandleMessageFromItu() :CMD_DAR_REQUEST received from ITU"));
}

TEST_F(KoruEventControllerTest, StatusResponseOfExactly21BytesIsStoredAndClearsBusy) {
    ControllerHarness& c = Opened();
    Connect(c);
    SessionDataStore& store = SessionDataStore::Instance();
    StatusResponse before{};
    // Four bytes include the terminating zero, so the marker can be compared as a string.
    std::memcpy(before.terminalId, "OLD", 4);
    store.SetStatusResponse(before);
    // The valid message is 1 code byte, 2 status characters, 8 of terminal id, 6 of site and 4 of
    // version: 21 bytes. These two have a version of 3 and 5 characters, so 20 and 22 bytes.
    for (const std::string& wrong : {std::string("b01TERM0001SITE01V12"), std::string("b01TERM0001SITE01V1234")}) {
        c.ToController(wrong);
        const std::string trace = "Invalid length of StatusResponse from terminal : " + std::to_string(wrong.size());
        // No answer goes out for a status response, so the trace is the only sign that the message
        // has been handled. Only then does an unchanged store mean anything.
        EXPECT_TRUE(Eventually([&] { return c.TraceHas(trace); })) << trace;
        EXPECT_STREQ(store.GetStatusResponse().terminalId, "OLD");
    }
    // The terminal is made busy first, by host traffic outside a payment, so that the clearing of
    // the busy state by the status response can be seen.
    c.ToController(HostRequest("ADMIN"));
    ASSERT_EQ(c.FromController(), "[00]");
    ASSERT_TRUE(Eventually([&] { return c.Controller()->isTerminalBusy(); }));

    c.ToController("b01TERM0001SITE01V123");
    ASSERT_TRUE(Eventually([&] { return std::strcmp(store.GetStatusResponse().terminalId, "TERM0001") == 0; }));
    const StatusResponse stored = store.GetStatusResponse();
    EXPECT_EQ(stored.firstStatus, '0');
    EXPECT_EQ(stored.secondStatus, '1');
    EXPECT_STREQ(stored.site, "SITE01");
    EXPECT_STREQ(stored.softwareVersion, "V123");
    EXPECT_TRUE(Eventually([&] { return !c.Controller()->isTerminalBusy(); }));
    EXPECT_TRUE(c.router.NothingWithin(200)) << "a status response gets no answer";
    EXPECT_EQ(c.control.Names(), "") << "and raises no event";
}

// A send data command whose result the line lost: the answer is awaited with the limit after
// the terminal's response, as for any command, so the till hears 2008 instead of nothing.
TEST_F(KoruEventControllerTest, SendDataWhoseResultNeverComesEndsAtTheAnswerLimit) {
    // The ACK does arrive, which shows that it does not end the answer wait. The 300 ms keep the
    // test short.
    ControllerHarness& c = Opened(300);
    ASSERT_TRUE(c.Perform(SendData("20", "SOAK")));
    ASSERT_EQ(c.FromController(), "I2020000000SOAK");
    c.ToController("[00]");
    ExpectTerminalError(c, 2008, "BRUDD MED TERMINALEN");
}

// The two characters after 'I' decide what happens: "SendData", "RcvB2B" or no event at all. The
// acknowledgement is the same in each case, so an unexpected code does not disturb the terminal.
TEST_F(KoruEventControllerTest, SendDataIsSortedByICode) {
    struct Case {
        std::string message;
        std::string event;  // empty: none
    } cases[] = {
        {"I0120000000ABC", "SendData"}, {"I0520000000E", "SendData"}, {"I0720000000G", "SendData"},
        {"I0920000000I", "SendData"},   {"I1820000000S", "SendData"}, {"I0;20000000Z", "SendData"},
        {"I1720000000B2B", "RcvB2B"},   {"I0620000000", ""},          {"I1120000000", ""},
    };
    ControllerHarness& c = Opened();
    Connect(c);
    for (const Case& test : cases) {
        c.control.Clear();
        c.ToController(test.message);
        EXPECT_EQ(c.FromController(), "[00]") << test.message;
        if (test.event.empty()) {
            EXPECT_EQ(c.control.Names(), "") << test.message;
        } else {
            FakeKick kick;
            ASSERT_TRUE(c.control.WaitFor(test.event, &kick)) << test.message;
            EXPECT_EQ(kick.text, test.message) << "the whole message is stored";
        }
    }
    // The trace shows the two characters as one 16-bit number: '0' and '6' are 0x30 and 0x36, and
    // 0x3036 is 12342. It comes from the "I06" message.
    EXPECT_TRUE(c.TraceHas("CKoruEventController::HandleSendData() ERROR unexpected iCode: 12342"));
    EXPECT_EQ(c.dir.Read("recon.txt"), "01 ABC\n05 E\n") << "only the reconciliation codes reach the report file";
}

// ---------------------------------------------------------------------------------------
// The host relay

TEST_F(KoruEventControllerTest, TerminalBusyWithItsOwnHostTrafficRefusesCommandsUntil14) {
    ControllerHarness& c = Opened();
    Connect(c);
    // The value 77 is a marker: the refusal must leave it untouched, so a write of any other code
    // would show.
    SessionDataStore::Instance().SetLastErrorCode(77);
    c.ToController(HostRequest("SETTLEMENT"));
    ASSERT_EQ(c.FromController(), "[00]");
    std::string request;
    ASSERT_TRUE(c.host.NextMessage(request));
    EXPECT_EQ(request, "SETTLEMENT");
    ASSERT_TRUE(Eventually([&] { return c.Controller()->isTerminalBusy(); }));
    EXPECT_EQ(c.Controller()->getTimeoutValue(), 5000);

    // Perform itself succeeds, because the command is only queued there. The refusal comes from
    // the event loop as a busy text and a failed local mode.
    ASSERT_TRUE(c.Perform(ControllerTransferAmount(100)));
    ASSERT_TRUE(c.control.WaitForCount(2));
    EXPECT_EQ(c.control.Names(), "DisplayText,LocalMode");
    const std::vector<FakeKick> kicks = c.control.Kicks();
    EXPECT_EQ(kicks[0].text, BUSY_TEXT);
    EXPECT_EQ(kicks[1].result, 0);
    EXPECT_EQ(kicks[1].resultAcc, '0');
    EXPECT_EQ(SessionDataStore::Instance().GetLastErrorCode(), 77) << "no error code for a busy refusal";
    EXPECT_TRUE(c.router.NothingWithin(200)) << "nothing went to the terminal";

    // A command queued behind the refused one goes with it.
    c.control.Clear();
    // Holding the control inside its DisplayText handler stops the event loop, so both commands
    // are in the queue before the loop looks at it. The hold must be set before the display text
    // is sent.
    c.control.Hold("DisplayText");
    c.ToController("A01 X");
    ASSERT_TRUE(c.control.WaitHeld());
    ASSERT_TRUE(c.Perform(ControllerTransferAmount(200)));
    ASSERT_TRUE(c.Perform(SendData("07", "BEHIND")));
    c.control.Unhold();
    EXPECT_EQ(c.FromController(), "[00]");
    ASSERT_TRUE(c.control.WaitForCount(3));
    // The first name is the held text "X". The other two are a single refusal for both commands,
    // so the till is not told twice.
    EXPECT_EQ(c.control.Names(), "DisplayText,DisplayText,LocalMode");
    EXPECT_TRUE(c.router.NothingWithin(300)) << "neither command reached the terminal";

    c.host.Send("SETTLED");
    EXPECT_EQ(c.FromController(), "I1120000000SETTLED");
    EXPECT_TRUE(c.Controller()->isTerminalBusy()) << "a forwarded reply leaves the terminal busy";
    c.ToController("[00]");
    c.ToController("I1420000000");
    EXPECT_EQ(c.FromController(), "[00]");
    EXPECT_TRUE(c.host.WaitClosed());
    EXPECT_TRUE(Eventually([&] { return !c.Controller()->isTerminalBusy(); }));
    // The end of the traffic also disarms the answer wait that the host request had armed;
    // otherwise the idle terminal would be reported as silent.
    EXPECT_EQ(c.Controller()->getTimeoutValue(), -1);
    ASSERT_TRUE(c.Perform(ControllerTransferAmount(100)));
    EXPECT_EQ(c.FromController()[0], 'Q');
}

// A link error disarms the answer wait and leaves the router link closed; a payment
// refused as busy never connects it again, so a busy mark that outlived the error would
// refuse every payment until the session is closed.
TEST_F(KoruEventControllerTest, LinkErrorDuringTheTerminalsOwnHostTrafficEndsTheBusyState) {
    ControllerHarness& c = Opened();
    Connect(c);
    ASSERT_NO_FATAL_FAILURE(HostExchange(c, "OWN-TRAFFIC", "REPLY"));
    ASSERT_TRUE(Eventually([&] { return !c.Controller()->isWaitingForApplicationAck(); }));
    // The host has replied and the terminal has acknowledged, yet busy remains, since "I14" has
    // not come. That is the state the link error must clear.
    ASSERT_TRUE(c.Controller()->isTerminalBusy());

    c.control.Clear();
    c.router.SendRaw("\x10\x01");
    ExpectTerminalError(c, 2104, BROKEN);
    EXPECT_TRUE(c.host.WaitClosed());
    EXPECT_TRUE(Eventually([&] { return !c.Controller()->isTerminalBusy(); }));
    EXPECT_EQ(c.Controller()->getTimeoutValue(), -1);

    // The error events are removed so that the LocalMode found below can only come from the new
    // payment.
    c.control.Clear();
    ASSERT_TRUE(c.Perform(ControllerTransferAmount(100)));
    ASSERT_EQ(c.FromController()[0], 'Q') << "the payment reaches the terminal";
    c.ToController("[00]");
    c.ToController("D 012");
    FakeKick kick;
    ASSERT_TRUE(c.control.WaitFor("LocalMode", &kick));
    EXPECT_EQ(kick.result, 1);
    EXPECT_EQ(c.FromController(), "[00]");
}

// The terminal can end its own host traffic ("14") only on the router connection; once the
// controller has closed that, a busy refusal never connects again, so busy ends with it.
TEST_F(KoruEventControllerTest, RouterConnectionClosedWhileTheTerminalIsBusyEndsTheBusyState) {
    struct Case {
        const char* what;
        bool duringOpen;      // the host traffic starts before the open is answered
        std::string closing;  // what the terminal sends after its host exchange
        std::string answer;   // the controller's answer to it
    } cases[] = {
        {"a local mode message without 14, during the open", true, "D 012", "[00]"},
        {"an unknown message in an open session", false, "Z", "[03]"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ControllerHarness& c = Make();
        ASSERT_TRUE(c.Start());
        if (test.duringOpen) {
            ASSERT_TRUE(c.Perform(GUICMD_OPEN));
            ASSERT_EQ(c.FromController(), ControllerHarness::DEVICE_ATTRIBUTES);
        } else {
            ASSERT_TRUE(c.OpenSession());
            Connect(c);
        }
        // In the first case the exchange takes place before the open is answered, so the terminal
        // becomes busy without an open session. "D 012" then both completes the open and closes
        // the link.
        ASSERT_NO_FATAL_FAILURE(HostExchange(c, "OWN-TRAFFIC", "REPLY"));
        ASSERT_TRUE(Eventually([&] { return c.Controller()->isTerminalBusy(); }));
        c.ToController(test.closing);
        EXPECT_EQ(c.FromController(), test.answer);
        EXPECT_TRUE(c.router.WaitClosed());
        EXPECT_TRUE(Eventually([&] { return !c.Controller()->isTerminalBusy(); }));

        c.control.Clear();
        ASSERT_TRUE(c.Perform(ControllerTransferAmount(100)));
        ASSERT_EQ(c.FromController()[0], 'Q') << "the payment reaches the terminal";
        c.ToController("[00]");
        c.ToController("D 012");
        FakeKick kick;
        ASSERT_TRUE(c.control.WaitFor("LocalMode", &kick));
        EXPECT_EQ(kick.result, 1);
        // An exact list is compared because a refusal would also contain a LocalMode event, only
        // with a busy text before it.
        EXPECT_EQ(c.control.Names(), "LocalMode") << "no busy refusal";
        EXPECT_EQ(c.FromController(), "[00]");
        EXPECT_TRUE(c.Stop());
        h.reset();
    }
}

// Whatever goes wrong with the host, the terminal gets an "I15" with one status digit and a text,
// so it need not run into its own time-out. In "I15200000001Mottak tidsavbrudd" the header is
// "I1520000000", the status '1' and the rest the text.
TEST_F(KoruEventControllerTest, EveryHostFailureReachesTheTerminalWithItsStatusAndText) {
    struct Case {
        const char* what;
        bool hostUnreachable;
        std::string seconds;
        std::function<void(FakeTcpPeer&)> host;
        std::string expected;
    } cases[] = {
        {"no connection", true, "030", nullptr, "I15200000000Oppkobling feilet"},
        {"host closes the connection", false, "030", [](FakeTcpPeer& host) { host.Drop(); },
         "I15200000000Nettverksbrudd"},
        {"length field above 4096", false, "030", [](FakeTcpPeer& host) { host.SendRaw("\x10\x01"); },
         "I15200000000Feil p\xE5 lengdefelt"},
        {"reply byte time-out", false, "001", [](FakeTcpPeer&) {}, "I15200000001Mottak tidsavbrudd"},
        {"reply too long for one message to the terminal", false, "030",
         [](FakeTcpPeer& host) { host.Send(std::string(MAX_HOST_REPLY_TO_ITU + 1, 'r')); },
         "I15200000000Feil p\xE5 lengdefelt"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ControllerHarness& c = Make();
        if (test.hostUnreachable) c.WriteIni(c.router.Port(), 1);
        ASSERT_TRUE(c.Start());
        ASSERT_TRUE(c.OpenSession());
        Connect(c);
        c.ToController(HostRequest("REQ", test.seconds));
        ASSERT_EQ(c.FromController(), "[00]");
        // With an unreachable host there is no action, and no request to wait for either. In the
        // other cases the request must have arrived first, so that the failure hits the wait for
        // the reply.
        if (test.host) {
            std::string request;
            ASSERT_TRUE(c.host.NextMessage(request));
            test.host(c.host);
        }
        EXPECT_EQ(c.FromController(3000), test.expected);
        // The failure message awaits an ACK, but the answer wait is off: the host traffic is over
        // and nothing more is due from the terminal.
        EXPECT_TRUE(c.Controller()->isWaitingForApplicationAck());
        EXPECT_TRUE(Eventually([&] { return !c.Controller()->isTerminalBusy(); })) << "a failure ends the busy state";
        EXPECT_EQ(c.Controller()->getTimeoutValue(), -1);
        c.ToController("[00]");
        EXPECT_TRUE(c.Stop());
        h.reset();
    }
}

// The request is checked after its 'I' message has been acknowledged and before a connection is
// made. The terminal therefore sees "[00]" first and then an "I15" with status 2, and the host is
// never contacted.
TEST_F(KoruEventControllerTest, HostRequestWithoutRequestPartOrTooLongIsRefusedWithoutReachingTheHost) {
    struct Case {
        const char* what;
        std::string message;
    } cases[] = {
        {"15 bytes", "I1020000000 03"},
        {"request of 2049 bytes", HostRequest(std::string(2049, 'x'))},
    };
    ControllerHarness& c = Opened();
    Connect(c);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        c.ToController(test.message);
        EXPECT_EQ(c.FromController(), "[00]") << "the acknowledgement of the 'I' comes first";
        EXPECT_EQ(c.FromController(), "I15200000002Sending feilet 2");
        c.ToController("[00]");
        EXPECT_FALSE(c.Controller()->isTerminalBusy());
    }
    EXPECT_TRUE(c.host.NothingWithin(200));
    EXPECT_EQ(c.host.AcceptedCount(), 0);
    EXPECT_TRUE(c.TraceHas("CKoruEventController::SendDataToHost() ERROR host request refused"));

    // The largest allowed request uses the same session, which shows both the exact limit and that
    // the refusals left nothing blocked.
    c.ToController(HostRequest(std::string(2048, 'y')));
    EXPECT_EQ(c.FromController(), "[00]");
    std::string request;
    ASSERT_TRUE(c.host.NextMessage(request));
    EXPECT_EQ(request, std::string(2048, 'y')) << "2048 bytes are the largest request that goes out";
}

// ---------------------------------------------------------------------------------------
// PerformCTRLCommand and the command queue

TEST_F(KoruEventControllerTest, CommandWaitingForAnAckThatNeverComesGives2025AndIsNotQueued) {
    ControllerHarness& c = Opened();
    Connect(c);
    ASSERT_TRUE(c.Perform(SendData("07", "Y")));
    ASSERT_EQ(c.FromController(), "I0720000000Y");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.Perform(ControllerTransferAmount(100)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3900ms);
    FakeKick kick;
    // controlDirect records the events raised on the thread that calls Perform, while control
    // records those of the event loop, so the empty list below shows that the loop took no part.
    ASSERT_TRUE(c.controlDirect.WaitFor("Error", &kick, 0)) << "OnError raised on the caller's thread";
    EXPECT_EQ(kick.lastError, 2025);
    EXPECT_EQ(c.control.Names(), "");
    EXPECT_TRUE(c.router.NothingWithin(200));

    const auto closeStart = std::chrono::steady_clock::now();
    // The ACK is still missing here. A close that waited for it would hold up the shutdown by
    // nearly four seconds and then be refused.
    EXPECT_TRUE(c.Perform(GUICMD_CLOSE)) << "the close command does not wait for the ACK";
    EXPECT_LT(std::chrono::steady_clock::now() - closeStart, 1000ms);
    EXPECT_TRUE(c.WaitStopped());
}

TEST_F(KoruEventControllerTest, CommandWaitsForAnAckThatArrivesAndThenGoesOut) {
    ControllerHarness& c = Opened();
    Connect(c);
    ASSERT_TRUE(c.Perform(SendData("07", "Y")));
    ASSERT_EQ(c.FromController(), "I0720000000Y");
    // The ACK has to come from another thread, because Perform blocks this one until it arrives.
    // The 300 ms let Perform begin its wait first.
    std::thread terminal([&] {
        std::this_thread::sleep_for(300ms);
        c.ToController("[00]");
    });
    EXPECT_TRUE(c.Perform(ControllerTransferAmount(100)));
    terminal.join();
    EXPECT_EQ(c.FromController()[0], 'Q');
    EXPECT_TRUE(c.TraceHas("CKoruEventController::PerformCTRLCommand() : application ack received, continuing"));
}

TEST_F(KoruEventControllerTest, ThreeQueuedCommandsAreCarriedOutOnePerPassOldestFirst) {
    ControllerHarness& c = Opened();
    Connect(c);
    c.control.Hold("DisplayText");
    c.ToController("A01 X");
    ASSERT_TRUE(c.control.WaitHeld());
    // No ACK is outstanding while the loop is held, so none of the three calls has to wait.
    // Afterwards the loop sends them one after the other without an ACK in between, because only
    // Perform waits for one.
    for (const char* data : {"1", "2", "3"}) ASSERT_TRUE(c.Perform(SendData("07", data)));
    c.control.Unhold();
    EXPECT_EQ(c.FromController(), "[00]");
    EXPECT_EQ(c.FromController(), "I07200000001");
    EXPECT_EQ(c.FromController(), "I07200000002");
    EXPECT_EQ(c.FromController(), "I07200000003");
    // The line is traced when commands are left over after a pass: two after the first, one after
    // the second and none after the third, which makes it appear twice.
    EXPECT_EQ(c.TraceCount("CKoruEventController::EventLoop() : guiCommandQueue->GetNumberOfMessagesInQueue() > 0"), 2);
}

// When a message and a command are both waiting, the message goes first. The command is queued
// before the terminal sends "F", yet "[03]" leaves ahead of "I07", so the order is set by priority
// and not by arrival.
TEST_F(KoruEventControllerTest, LinkReportIsHandledBeforeACommandSignalledWithIt) {
    ControllerHarness& c = Opened();
    Connect(c);
    c.control.Hold("DisplayText");
    c.ToController("A01 X");
    ASSERT_TRUE(c.control.WaitHeld());
    ASSERT_TRUE(c.Perform(SendData("07", "G")));
    c.ToController("F");
    std::this_thread::sleep_for(300ms);  // generous: the router link queues the message meanwhile
    c.control.Unhold();
    EXPECT_EQ(c.FromController(), "[00]");
    EXPECT_EQ(c.FromController(), "[03]");
    EXPECT_EQ(c.FromController(), "I0720000000G");
}

TEST_F(KoruEventControllerTest, OneReportForSeveralWaitingMessagesHandlesThemAll) {
    ControllerHarness& c = Opened();
    Connect(c);
    c.control.Hold("DisplayText");
    c.ToController("A01 X");
    ASSERT_TRUE(c.control.WaitHeld());
    // Both arrive while the controller is busy; the second report overwrites the first.
    c.ToController("F");
    c.ToController("R");
    std::this_thread::sleep_for(300ms);
    c.control.Unhold();
    EXPECT_EQ(c.FromController(), "[00]");
    EXPECT_EQ(c.FromController(), "[03]");
    EXPECT_EQ(c.FromController(), "[03]") << "the message whose report was overwritten is not left behind";
}

TEST_F(KoruEventControllerTest, UnknownCommandCodeGives5002AndLeavesNoAnswerWait) {
    ControllerHarness& c = Opened();
    // Queuing does not check the code, so the unknown command is accepted and the error comes from
    // the event loop. It must not leave an answer wait behind, since no message went to the
    // terminal.
    ASSERT_TRUE(c.Perform(6));
    ExpectTerminalError(c, 5002, "CKoruEventController::HandleEventFromGUI() Ugyldig kommando mottatt");
    EXPECT_TRUE(Eventually([&] { return c.TraceHas("ERR_INTERNAL_NOT_IMPLEMENTED guiCommand.command=6"); }));
    EXPECT_EQ(c.Controller()->getTimeoutValue(), -1);
    EXPECT_FALSE(c.WaitStopped(100));
}

TEST_F(KoruEventControllerTest, DeviceAttributesCommandSendsTheAttributesAndAwaitsTheirAnswer) {
    ControllerHarness& c = Opened();
    ASSERT_TRUE(c.Perform(GUICMD_DEVICE_ATTRIBUTES));
    EXPECT_EQ(c.FromController(), ControllerHarness::DEVICE_ATTRIBUTES);
    // Sent as a command, the attributes set the pending flag just as the open does, and the next
    // local mode message clears it.
    EXPECT_TRUE(Eventually([&c] { return c.channel.DarPending(); }));
    c.ToController("D 012");
    ASSERT_TRUE(c.control.WaitFor("LocalMode"));
    EXPECT_EQ(c.FromController(), "[00]");
    EXPECT_TRUE(Eventually([&c] { return !c.channel.DarPending(); }));
}

TEST_F(KoruEventControllerTest, CommandsThatCannotConnectReport2106WithTheirOwnTextAndTheLoopGoesOn) {
    GuiCommand administration{};
    administration.command = GUICMD_ADMINISTRATION;
    administration.payload.administration.AdmCode = 0x3132;
    GuiCommand deviceAttributes{};
    deviceAttributes.command = GUICMD_DEVICE_ATTRIBUTES;
    struct Case {
        GuiCommand command;
        std::string text;
    } cases[] = {
        {ControllerTransferAmount(100), "CKoruEventController::HandleEventFromGUI: GUICMD_TRANSFER_AMOUNT Connect failed"},
        {SendData("07", "X"), "CKoruEventController::HandleEventFromGUI: GUICMD_ADMINISTRATION Connect failed"},
        {administration, "CKoruEventController::HandleEventFromGUI: GUICMD_ADMINISTRATION Connect failed"},
        {deviceAttributes, "CKoruEventController::HandleEventFromGUI: GUICMD_DEVICE_ATTRIBUTES Connect failed"},
    };
    ControllerHarness& c = Opened();
    // The open has ended with the router link closed, so each command has to connect anew and
    // fails. With the link still up this would have no effect on them.
    c.router.StopListening();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        c.control.Clear();
        ASSERT_TRUE(c.Perform(test.command));
        ExpectTerminalError(c, 2106, test.text);
        EXPECT_FALSE(c.WaitStopped(50));
    }
}

// A report block lost on a full disk, or to a file that cannot be opened, reaches the till
// as an OnError of its own, so it can ask for the report again; the command itself ends as
// it would have.
TEST_F(KoruEventControllerTest, ReportBlockLostRaisesOnErrorAloneAndTheCommandEndsAsUsual) {
    struct Case {
        const char* what;
        std::string file;
        std::string trace;
    } cases[] = {
        {"full disk", "/dev/full",
         "ERROR could not write reconcilliation reports file: /dev/full (write: No space left on device)"},
        {"folder missing", "/nonexistent-koru-folder/recon.txt",
         "ERROR could not open reconcilliation reports file: /nonexistent-koru-folder/recon.txt (open: No such file "
         "or directory)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Does nothing on the first pass. On the second it releases the harness of the first case;
        // the last one is left to TearDown.
        h.reset();
        ControllerHarness& c = Make();
        c.dir.Write("koru.ini", "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" +
                                    std::to_string(c.router.Port()) + "\n[HOST]\nHostIpAddress=127.0.0.1\nHostPort=" +
                                    std::to_string(c.host.Port()) + "\n[KORU]\nReconcilliationReportFile=" + test.file +
                                    "\n");
        ASSERT_TRUE(c.Start());
        ASSERT_TRUE(c.OpenSession());
        c.control.Clear();
        GuiCommand command{};
        command.command = GUICMD_ADMINISTRATION;
        command.payload.administration.AdmCode = 0x3132;
        std::memcpy(command.payload.administration.OperID, "0000", 4);
        ASSERT_TRUE(c.Perform(command));
        ASSERT_EQ(c.FromController()[0], 'S');
        c.ToController("[00]");
        c.ToController("I0120000000TOTAL 100\x1C");
        EXPECT_EQ(c.FromController(), "[00]") << "the terminal's block is acknowledged as before";
        c.ToController("D 012");
        ASSERT_TRUE(c.control.WaitFor("LocalMode"));
        // The lost block is reported before its SendData event, and the event still comes, so the
        // till gets the data even though the file did not.
        EXPECT_EQ(c.control.Names(), "Error,SendData,LocalMode");
        const std::vector<FakeKick> kicks = c.control.Kicks();
        EXPECT_EQ(kicks[0].lastError, KORU_ERR_REPORT_WRITE_FAILED);
        EXPECT_EQ(kicks[2].result, 1) << "the command's own result";
        EXPECT_TRUE(c.TraceHas(test.trace));
    }
}

TEST_F(KoruEventControllerTest, AdministrationCodeIsTracedAsANumber) {
    ControllerHarness& c = Opened();
    GuiCommand command{};
    command.command = GUICMD_ADMINISTRATION;
    // The code is the characters '1' and '2' packed high byte first: 0x31 and 0x32. The message
    // carries them as "12" at offset 25, while the trace prints the number, 0x3132 = 12594.
    command.payload.administration.AdmCode = 0x3132;
    std::memcpy(command.payload.administration.OperID, "0000", 4);
    ASSERT_TRUE(c.Perform(command));
    const std::string message = c.FromController();
    ASSERT_EQ(message.size(), 28u);
    EXPECT_EQ(message.substr(25, 2), "12");
    EXPECT_TRUE(c.TraceHas("CKoruEventController::HandleEventFromGUI() : Sending Admin cmd 12594"));
}

TEST_F(KoruEventControllerTest, EleventhQueuedCommandIsRefused) {
    ControllerHarness& c = Opened();
    Connect(c);
    c.control.Hold("DisplayText");
    c.ToController("A01 X");
    ASSERT_TRUE(c.control.WaitHeld());
    // The held loop takes nothing out, so the ten commands fill the queue and the next one is
    // turned down at once. The refusal is final: after the release exactly the first ten are read,
    // in their order.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(c.Perform(SendData("07", std::to_string(i))));
    EXPECT_FALSE(c.Perform(SendData("07", "X")));
    EXPECT_TRUE(c.TraceHas(
        "CKoruEventController::PerformCTRLCommand() ERROR guiCommandQueue->AppendCommandToQueue(command) failed"));
    c.control.Unhold();
    EXPECT_EQ(c.FromController(), "[00]");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(c.FromController(), "I0720000000" + std::to_string(i));
}

}  // namespace

namespace {

// A local router that floods the controller: every message is answered and the result that
// follows the flood still reaches the till; nothing is dropped on the way.
TEST_F(KoruEventControllerTest, AFloodFromTheTerminalCostsTimeButNeverTheResult) {
    // The answer wait of 20000 ms keeps a slow run from ending in a time-out, which would add
    // Error events and spoil the count.
    ControllerHarness& c = Opened(20000);
    ASSERT_TRUE(c.Perform(ControllerTransferAmount(100)));
    ASSERT_EQ(c.FromController()[0], 'Q');
    c.ToController("[00]");
    constexpr int kFlood = 3000;
    // The whole flood is written without reading an answer, so messages pile up on the way to the
    // controller and answers on the way back.
    for (int i = 0; i < kFlood; ++i) c.ToController("A01 " + std::to_string(i));
    c.ToController("D 012");
    FakeKick kick;
    ASSERT_TRUE(c.control.WaitFor("LocalMode", &kick, 60000));
    EXPECT_EQ(kick.result, 1);
    EXPECT_EQ(c.control.Count("DisplayText"), static_cast<std::size_t>(kFlood));
    EXPECT_EQ(c.control.Count("Error"), 0u);
    int answers = 0;
    // Reads until the line has been quiet for 2000 ms. The result closes the connection, so this
    // also shows that answers sent before the close still arrive: 3000 for the texts and one for
    // the result.
    std::string message;
    while (c.router.NextMessage(message, 2000)) answers += message == "[00]" ? 1 : 0;
    EXPECT_EQ(answers, kFlood + 1) << "every display text and the result answered";
    EXPECT_FALSE(c.TraceHas("Queue full"));
}

}  // namespace
