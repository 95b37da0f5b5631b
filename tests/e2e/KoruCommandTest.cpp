/*
 * Runs the built koru program as a child process against a simulated host and a simulated payment
 * terminal, and judges it by its exit status, its JSON lines and what the simulators recorded.
 * Cases() holds the table, Params() spreads it over the serial and router links, and one test body
 * runs each entry. That body starts both simulators, writes their ports into koru.ini, runs the
 * program, stops the simulators and parses the output into an E2eRun. Checks common to the whole
 * table come first, then the case's own check reads the same E2eRun.
 */
#include "common/KoruProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "common/E2eSettings.h"
#include "common/FlatJson.h"
#include "common/TempDir.h"
#include "sim/HostSimulator.h"
#include "sim/Scenario.h"
#include "sim/TerminalSimulator.h"

namespace {

// Well under the CTest limit: the slowest case waits ~5 s for the serial retransmissions.
constexpr int RUN_LIMIT_MS = 30000;

// The test body turns this into the simulator's own link type, and Ini() into the serial flag of
// the settings. It also gives the prefix of the test name.
enum class Link { Serial, Router };

// What one run of koru left behind, for the checks of a case.
struct E2eRun {
    Link link = Link::Serial;
    KoruProcessResult process;
    // Standard output parsed line by line, in the order printed. The test body fills it before the
    // check runs, so the helpers below give nothing useful earlier.
    std::vector<FlatJson> lines;
    // These three pointers are borrowed from locals of the test body and are valid only while the
    // check runs. Both simulators have been stopped by then.
    sim::TerminalSimulator* terminal = nullptr;
    sim::HostSimulator* host = nullptr;
    const TempDir* folder = nullptr;

    // Returns copies in the order of output. Phase and event must both match, because the same
    // event name occurs in more than one phase: OnLocalMode ends the open as well as the command.
    std::vector<FlatJson> Events(const std::string& phase, const std::string& event) const {
        std::vector<FlatJson> found;
        for (const FlatJson& line : lines) {
            if (line.Text("phase") == phase && line.Text("event") == event) found.push_back(line);
        }
        return found;
    }
    // Without a match this returns a FlatJson that nothing was parsed into and reports no failure.
    // A check that must know whether the event came at all has to ask Events() or EventOrder().
    FlatJson LastEvent(const std::string& phase, const std::string& event) const {
        const std::vector<FlatJson> found = Events(phase, event);
        return found.empty() ? FlatJson{} : found.back();
    }
    // The event names of a phase in order of delivery.
    std::vector<std::string> EventOrder(const std::string& phase) const {
        std::vector<std::string> names;
        for (const FlatJson& line : lines) {
            // Lines of the phase that have no event key are left out, so a comparison of the whole
            // list is not upset by them.
            if (line.Text("phase") == phase && line.Has("event")) names.push_back(line.Text("event"));
        }
        return names;
    }
    bool TerminalReceived(const std::string& prefix, const std::string& containing = "") const {
        for (const std::string& message : terminal->Received()) {
            // rfind with position 0 matches only at the start of the message, while the second
            // text may stand anywhere. Both must hold for the same message: "I11" with
            // "0210APPROVED" is not met by two messages that have one each.
            if (message.rfind(prefix, 0) == 0 && message.find(containing) != std::string::npos) return true;
        }
        return false;
    }
    // Everything the terminal received, for failure messages.
    std::string TerminalLog() const {
        std::string log;
        for (const std::string& message : terminal->Received()) log += "  " + sim::Printable(message) + "\n";
        return log;
    }
    std::size_t LinkEvents(const std::string& text) const { return terminal->Record().Count(sim::SimEntry::Kind::Link, text); }
};

// The rows in Cases() fill these fields by position, so a field inserted in the middle shifts the
// values of each row after it.
struct E2eCase {
    // Becomes the end of the test name, so it must be unique in the table and made of letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    std::string scenario;  // a named scenario, or the text of one
    sim::HostMode hostMode;
    std::vector<std::string> command;
    // The expected exit status. A declined purchase still ends with 0 because the terminal gave a
    // result; 3 goes with a payment whose outcome is unknown.
    int exit;
    bool serialOnly;  // the link handshake (ACK, NAK, retransmission) exists on the serial line only
    // Runs last and only if no ASSERT of the test body has failed, so it may rely on a started
    // program and on at least one parsed line.
    std::function<void(const E2eRun&)> check;
};

// The declined purchase of the simulator's "declined" scenario, without its open.
const char kDeclinedPurchaseScenario[] =
    "on Q\n"
    "send A00 SETT INN KORT\n"
    "host 030 0200{amount}\n"
    "send I1420000000\n"
    "send A00 AVVIST\n"
    "send B0 0KUNDENS KVITTERING{FS}BELOP {amount}{FS}AVVIST{FS}\n"
    "send D  03************1234;{time};1;{session};{stan};0000;{amount};;\n";

// The open is answered normally and the bad text comes only after Q. The terminal therefore
// already has the purchase when koru gives up, which is why the case expects exit status 3.
const char kInvalidPrintText[] =
    "on a\n"
    "send D 000\n"
    "on Q\n"
    "send A00 SETT INN KORT\n"
    "# X is no print medium: the cash register must refuse the text\n"
    "send B0X0KVITTERING\n";

const char kRefusedHostRequest[] =
    "on a\n"
    "send D 000\n"
    "on Q\n"
    "# an 'I' with iCode 10 but no request part: refused without reaching the host\n"
    "send I1020000000 03\n"
    "expect I15\n"
    "send D 000\n";

// Both the serial path and the router port are handed over whatever the link is; the flag made
// from link says which kind is meant.
std::string Ini(const TempDir& folder, Link link, const std::string& ptyPath, int routerPort, int hostPort) {
    return E2eIni(folder, link == Link::Serial, ptyPath, routerPort, hostPort, 4);
}

// Called while the suite is being instantiated, before a simulator exists. The checks therefore
// capture nothing and take what they need from the E2eRun they are given.
std::vector<E2eCase> Cases() {
    return {
        {"ApprovedPurchaseRelaysTheHost", "approved", sim::HostMode::Reply, {"purchase", "12500"}, 0, false,
         [](const E2eRun& run) {
             const FlatJson result = run.LastEvent("command", "OnLocalMode");
             EXPECT_EQ(result.Number("Result"), 1);
             EXPECT_EQ(result.Number("LocalModeResult"), 1);
             EXPECT_EQ(result.Number("TotalAmount"), 12500);
             EXPECT_EQ(result.Number("IssuerID"), 3);
             EXPECT_EQ(result.Text("CardData"), "************1234");
             // The field is a character delivered as a number, so the expected value is the code
             // of '0', which is 48, and not zero.
             EXPECT_EQ(result.Number("ResultAcc"), '0');
             const std::vector<std::string> requests = run.host->Requests();
             // Must be an ASSERT, since the next line reads the first element.
             ASSERT_EQ(requests.size(), 1u);
             // The amount 12500 from the command line, padded to eleven digits (00000012500)
             // behind the leading 0200.
             EXPECT_EQ(requests[0], "020000000012500");
             // The other half of the relay: the host's answer has to arrive at the terminal too.
             EXPECT_TRUE(run.TerminalReceived("I11", "0210APPROVED"));
             const std::vector<FlatJson> texts = run.Events("command", "OnDisplayText");
             ASSERT_FALSE(texts.empty());
             EXPECT_EQ(texts.back().Text("DisplayText"), "GODKJENT");
             EXPECT_NE(run.LastEvent("command", "OnPrinterText").Text("PrintText").find("KUNDENS KVITTERING"),
                       std::string::npos);
             EXPECT_TRUE(run.Events("command", "OnError").empty());
         }},
        {"DeclinedPurchaseEndsWithResultZero", "declined", sim::HostMode::Reply, {"purchase", "4000"}, 0, false,
         [](const E2eRun& run) {
             // A decline is a proper result of the terminal: Result is 0 and no longer 1, but the
             // run itself succeeds and the amount is still reported.
             const FlatJson result = run.LastEvent("command", "OnLocalMode");
             EXPECT_EQ(result.Number("Result"), 0);
             EXPECT_EQ(result.Number("TotalAmount"), 4000);
             EXPECT_EQ(run.LastEvent("command", "OnDisplayText").Text("DisplayText"), "AVVIST");
         }},
        // The terminal answers the open twice: the second answer is no result of the purchase
        // that follows, whose own decline still reaches the till.
        {"ASecondAnswerToTheOpenIsNoResultOfThePurchase",
         std::string("on a\nsend D 000\nsend D 000\n") + kDeclinedPurchaseScenario, sim::HostMode::Reply,
         {"purchase", "200"}, 0, false,
         [](const E2eRun& run) {
             // Had the surplus answer been taken for the purchase, there would be a second
             // OnLocalMode here, or a single one without the amount 200.
             EXPECT_EQ(run.Events("command", "OnLocalMode").size(), 1u);
             const FlatJson result = run.LastEvent("command", "OnLocalMode");
             EXPECT_EQ(result.Number("Result"), 0);
             EXPECT_EQ(result.Number("TotalAmount"), 200);
             EXPECT_EQ(run.terminal->Record().Count(sim::SimEntry::Kind::Received, "Q"), 1u);
         }},
        {"HostDownReachesTheTerminal", "host-down", sim::HostMode::Refuse, {"purchase", "12500"}, 0, false,
         [](const E2eRun& run) {
             // In the approved case I11 brings the host's answer. With the host refusing
             // connections the terminal must get the I15 failure text instead, and no I11 beside
             // it.
             EXPECT_TRUE(run.TerminalReceived("I15", "Oppkobling feilet"));
             EXPECT_FALSE(run.TerminalReceived("I11"));
             EXPECT_EQ(run.LastEvent("command", "OnLocalMode").Number("Result"), 0);
             EXPECT_TRUE(run.Events("command", "OnError").empty()) << "host failures go to the terminal only";
         }},
        {"BusyTerminalRefusesThePurchase", "busy", sim::HostMode::Reply, {"purchase", "12500"}, 0, false,
         [](const E2eRun& run) {
             if (run.link == Link::Router) {
                 // The local mode message closed the router connection, the only one on which
                 // the terminal could have ended its host traffic: busy ended with it.
                 EXPECT_TRUE(run.TerminalReceived("Q"));
                 EXPECT_EQ(run.LastEvent("command", "OnLocalMode").Number("Result"), 1);
                 EXPECT_TRUE(run.Events("command", "OnError").empty());
                 return;
             }
             // On the serial line koru turns the purchase away itself: a text and Result 2, with
             // no OnError between them. The missing Q below shows that the terminal never got a
             // purchase to carry out.
             EXPECT_EQ(run.EventOrder("command"), (std::vector<std::string>{"OnDisplayText", "OnLocalMode"}));
             EXPECT_EQ(run.LastEvent("command", "OnDisplayText").Text("DisplayText"), "Terminal opptatt ADM");
             EXPECT_EQ(run.LastEvent("command", "OnLocalMode").Number("Result"), 2);
             EXPECT_FALSE(run.TerminalReceived("Q"));
         }},
        {"ReconciliationWritesTheTaggedReport", "reconciliation", sim::HostMode::Reply, {"admin", "12"}, 0, false,
         [](const E2eRun& run) {
             // The admin number 12 from the command line must be followed directly by the field
             // separator 0x1c, so a longer number beginning with 12 does not pass.
             EXPECT_TRUE(run.TerminalReceived("S", "12\x1c")) << run.TerminalLog();
             EXPECT_EQ(run.Events("command", "OnSendDataReceived").size(), 2u);
             const std::string report = run.folder->Read("reconciliation.txt");
             // The comparison stops after DATO because the date itself is not part of what is
             // checked.
             EXPECT_NE(report.find("01 TERMINAL 12345678\n01 DATO "), std::string::npos) << report;
             // The line break in front pins the match to the start of a line, and the single text
             // proves that the two lines follow each other.
             EXPECT_NE(report.find("\n01 KJOP 0001 00000012500\n01 SUM 00000012500\n"), std::string::npos) << report;
             EXPECT_EQ(run.LastEvent("command", "OnLocalMode").Number("Result"), 1);
         }},
        // The terminal had the purchase when its message broke: the outcome is its to tell.
        {"InvalidPrintTextIsError2024", kInvalidPrintText, sim::HostMode::Reply, {"purchase", "12500"}, 3, false,
         [](const E2eRun& run) {
             EXPECT_NE((run.process.out + run.process.err).find("outcome unknown: check the terminal's last receipt"),
                       std::string::npos)
                 << run.process.out << run.process.err;
             // The first OnDisplayText is the card prompt the script sends before the bad message.
             // The second belongs to the error, so LastEvent() below finds the error text and not
             // the prompt.
             EXPECT_EQ(run.EventOrder("command"),
                       (std::vector<std::string>{"OnDisplayText", "OnError", "OnDisplayText", "OnLocalMode"}));
             EXPECT_EQ(run.LastEvent("command", "OnError").Number("LastError"), 2024);
             EXPECT_EQ(run.LastEvent("command", "OnDisplayText").Text("DisplayText"), "Feil print format");
             EXPECT_EQ(run.LastEvent("command", "OnLocalMode").Number("Result"), 2);
         }},
        {"RefusedHostRequestIsAcknowledgedBeforeItsStatus", kRefusedHostRequest, sim::HostMode::Reply,
         {"purchase", "12500"}, 0, false,
         [](const E2eRun& run) {
             const std::vector<std::string> received = run.terminal->Received();
             const auto transfer = std::find_if(received.begin(), received.end(),
                                                [](const std::string& m) { return m.rfind("Q", 0) == 0; });
             // Counts Q itself and the two messages after it. It also covers a missing Q, where
             // the distance is 0, so the two reads below stay inside the vector.
             ASSERT_GE(std::distance(transfer, received.end()), 3) << run.TerminalLog();
             // The order is the point here: the acknowledgement of the terminal's message comes
             // directly after Q, and the I15 status only after that.
             EXPECT_EQ(*(transfer + 1), "[00]") << run.TerminalLog();
             EXPECT_EQ(*(transfer + 2), "I15200000002Sending feilet 2") << run.TerminalLog();
             EXPECT_TRUE(run.host->Requests().empty());
         }},
        {"NakThenRecoveryCompletesThePurchase", "nak-recovery", sim::HostMode::Reply, {"purchase", "12500"}, 0, true,
         [](const E2eRun& run) {
             EXPECT_EQ(run.LinkEvents("frame refused with NAK"), 1u);
             EXPECT_EQ(run.LastEvent("command", "OnLocalMode").Number("Result"), 1);
             // The recovery from the NAK must not turn into a second purchase at the terminal.
             EXPECT_EQ(run.terminal->Record().Count(sim::SimEntry::Kind::Received, "Q"), 1u);
         }},
        // Three copies left unanswered, then a NAK: the NAK shows the terminal is there, so a
        // copy it left unanswered may have been taken with its ACK lost, and the payment's
        // outcome is the terminal's to tell.
        {"UnansweredCopiesBesideANakLeaveThePaymentUnknown", "on a\nsend D 000\nfault nak 1\nfault no-ack 3\non Q\nsend A00 SETT INN KORT\n",
         sim::HostMode::Reply, {"purchase", "12500"}, 3, true,
         [](const E2eRun& run) {
             // Compare NoAnswerIsError2009, where no NAK comes at all: there the error is 2009
             // with exit status 1, here it is 2017 with exit status 3. The difference tells the
             // till whether it may simply try again.
             EXPECT_EQ(run.LastEvent("command", "OnError").Number("LastError"), 2017);
             EXPECT_NE(run.process.err.find("outcome unknown"), std::string::npos) << run.process.err;
         }},
        {"NoAnswerIsError2009", "no-answer", sim::HostMode::Reply, {"purchase", "12500"}, 1, true,
         [](const E2eRun& run) {
             // Four unanswered copies are the "4 tries" of the text below: one first sending and
             // three repeats. A change to the number of tries has to change both places.
             EXPECT_EQ(run.LinkEvents("frame left unanswered"), 4u);
             EXPECT_EQ(run.EventOrder("command"), (std::vector<std::string>{"OnError", "OnDisplayText", "OnLocalMode"}));
             EXPECT_EQ(run.LastEvent("command", "OnError").Number("LastError"), 2009);
             // The error must outlast the command: the Done line of the close phase repeats its
             // number and its text.
             EXPECT_EQ(run.LastEvent("close", "Done").Number("LastError"), 2009);
             const std::string text =
                 "the terminal did not acknowledge a frame after 4 tries (check cable, port, BaudRate)";
             EXPECT_EQ(run.LastEvent("command", "OnError").Text("LastErrorText"), text);
             EXPECT_EQ(run.LastEvent("close", "Done").Text("LastErrorText"), text);
         }},
        {"SilentTerminalRunsIntoTheTimeout", "silent", sim::HostMode::Reply,
         {"--timeout", "3", "purchase", "12500"}, 3, false,
         [](const E2eRun& run) {
             // Unlike the error cases above, a time-out delivers no OnLocalMode, because nothing
             // is known that could be reported as a result.
             EXPECT_TRUE(run.Events("command", "OnLocalMode").empty());
             // The option --timeout 3 is in seconds and the measured time in milliseconds, so less
             // than 3000 would mean that koru gave up early.
             EXPECT_GE(run.process.elapsedMs, 3000);
             EXPECT_NE(run.process.err.find("no result from the terminal within 3 s"), std::string::npos);
             EXPECT_NE(run.process.err.find("outcome unknown: check the terminal's last receipt before you try again"),
                       std::string::npos)
                 << run.process.err;
         }},
    };
}

struct E2eParam {
    E2eCase testCase;
    Link link;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// E2eParam. Without it a failure would print the bytes of the struct.
void PrintTo(const E2eParam& param, std::ostream* out) {
    *out << (param.link == Link::Serial ? "serial link, " : "router link, ") << param.testCase.name;
}

std::vector<E2eParam> Params() {
    std::vector<E2eParam> params;
    for (const E2eCase& c : Cases()) {
        params.push_back({c, Link::Serial});
        // The twelve cases give 21 tests: twelve on the serial link and, without the three
        // serial-only ones, nine on the router link.
        if (!c.serialOnly) params.push_back({c, Link::Router});
    }
    return params;
}

class KoruCommandTest : public SimulatorCountsTest<::testing::TestWithParam<E2eParam>> {};

TEST_P(KoruCommandTest, RunsAgainstTheSimulators) {
    const E2eCase& testCase = GetParam().testCase;
    const Link link = GetParam().link;
    TempDir folder;

    sim::HostSimulator host;
    ASSERT_TRUE(host.Start());
    host.SetMode(testCase.hostMode);

    sim::TerminalOptions options;
    options.link = link == Link::Serial ? sim::TerminalLink::Serial : sim::TerminalLink::Router;
    std::string error;
    // A line break tells script text from a name: "approved" has none and is loaded, "on a\nsend D
    // 000\n" is parsed. A script of one line therefore needs its closing line break.
    const bool named = testCase.scenario.find('\n') == std::string::npos;
    ASSERT_TRUE(named ? sim::Scenario::Load(testCase.scenario, options.scenario, error)
                      : sim::Scenario::Parse(testCase.scenario, options.scenario, error))
        << error;
    // Must be set, like the scenario, before the options are moved into the simulator on the next
    // line.
    options.haveScenario = true;
    sim::TerminalSimulator terminal(std::move(options));
    ASSERT_TRUE(terminal.Start());
    // Possible only after both have started, since the serial path and the ports are asked of the
    // running simulators.
    folder.Write("koru.ini", Ini(folder, link, terminal.SlavePath(), terminal.Port(), host.Port()));

    std::vector<std::string> args = {"-C", folder.Path(), "--json"};
    args.insert(args.end(), testCase.command.begin(), testCase.command.end());
    E2eRun run;
    run.link = link;
    run.process = RunKoruProcess(KORU_PROGRAM, args, RUN_LIMIT_MS);
    run.terminal = &terminal;
    run.host = &host;
    run.folder = &folder;
    // Stopped before the first check, so that an ASSERT that leaves the test body early does not
    // leave them running and their records no longer grow.
    terminal.Stop();
    host.Stop();

    ASSERT_TRUE(run.process.started) << KORU_PROGRAM;
    ASSERT_FALSE(run.process.timedOut) << run.process.out;
    for (const std::string& text : run.process.OutLines()) {
        FlatJson line;
        // With --json each line on standard output has to be an object; a stray readable line
        // fails the test instead of being skipped.
        ASSERT_TRUE(FlatJson::Parse(text, line)) << "not a JSON object: " << text;
        EXPECT_TRUE(line.Has("phase")) << text;
        run.lines.push_back(line);
    }
    // Guards back() and front() below, which need at least one line.
    ASSERT_FALSE(run.lines.empty()) << run.process.err;
    EXPECT_EQ(run.process.exitStatus, testCase.exit) << run.process.out << run.process.err;
    const FlatJson& done = run.lines.back();
    EXPECT_EQ(done.Text("event"), "Done");
    // The status the program announces in its last line must be the one the process really ends
    // with.
    EXPECT_EQ(done.Number("exit"), run.process.exitStatus);
    EXPECT_EQ(done.Number("Active"), 0);
    EXPECT_EQ(run.lines.front().Text("call"), "Open");
    EXPECT_EQ(run.lines.front().Number("RetVal"), 1);
    // Holds for the failing cases too: a scenario has to answer the open, or the test fails here,
    // whatever its own check says.
    EXPECT_EQ(run.LastEvent("open", "OnLocalMode").Number("Result"), 1) << "the open completes first";
    // The text behind << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(terminal.Failures().empty()) << terminal.Failures().front();
    testCase.check(run);
}

std::string CaseName(const ::testing::TestParamInfo<E2eParam>& info) {
    // Gives names such as Serial_NoAnswerIsError2009. The prefix keeps the two runs of one case
    // apart, as names in a suite must be unique.
    return std::string(info.param.link == Link::Serial ? "Serial_" : "Router_") + info.param.testCase.name;
}

INSTANTIATE_TEST_SUITE_P(Links, KoruCommandTest, ::testing::ValuesIn(Params()), CaseName);

}  // namespace
