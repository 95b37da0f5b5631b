#include "control/KoruCtrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ControlBench.h"
#include "common/ControlSession.h"
#include "common/ControlTraceCapture.h"
#include "common/ProcessCounts.h"
#include "common/TempDir.h"
#include "sim/HostSimulator.h"
#include "sim/TerminalSimulator.h"
#include "support/Logger.h"

using namespace platform;

namespace {

// Card numbers that pass the Luhn check, so the digit rule takes them for what they are.
struct Canary {
    const char* name;
    std::string number;
};

const Canary kCanaries[] = {
    {"Pan16", "3718460927539166"},
    {"Pan13", "5413782906143"},
    {"Pan19", "6271943850617293849"},
};

// The cash register's own card data, put before the payment.
const std::string kManualCardData = "6011000990139424";
// Not all digits: three or four digits alone are found in any trace's time stamps.
const std::string kExpiryDate = "12/9";
const std::string kCvc = "9#7";

enum class Link { Serial, Router };

struct CanaryCase {
    Link link;
    Canary canary;
};

void PrintTo(const CanaryCase& c, std::ostream* out) {
    *out << (c.link == Link::Serial ? "serial link, " : "router link, ") << c.canary.number;
}

std::string CaseName(const testing::TestParamInfo<CanaryCase>& info) {
    return std::string(info.param.link == Link::Serial ? "Serial_" : "Router_") + info.param.canary.name;
}

// What must never be readable: the whole number, and the digits from the seventh to the
// fifth from last, alone (when they are too few to stand alone, three digits would be found
// in any time stamp) and together with the digits shown beside them.
std::vector<std::string> HiddenForms(const std::string& pan) {
    const std::size_t hidden = pan.size() - 10;
    std::vector<std::string> forms{pan, pan.substr(0, 6 + hidden), pan.substr(6)};
    if (hidden >= 6) forms.push_back(pan.substr(6, hidden));
    return forms;
}

std::string Masked(const std::string& pan) { return pan.substr(0, 6) + std::string(pan.size() - 10, '*') + pan.substr(pan.size() - 4); }

// The terminal puts the number into every field that can carry one: a display text, the
// host request (and the host its reply), a receipt split across two reads, B2B data, a
// reconciliation report and the result's card field; a send data message of the cash
// register carries it the other way.
std::string Scenario(const std::string& pan) {
    return "on a\n"
           "send D 000\n"
           "on Q\n"
           "send A00 KORT " + pan + "\n"
           "host 030 0200 KORT " + pan + " SPOR2 " + pan + "=3105\n"
           "send I1420000000\n"
           "fault split 60\n"
           "send B   KVITTERING KORT " + pan + " NOK 42,00\n"
           "send I1720000000B2B " + pan + "\n"
           "send I0120000000KORT " + pan + "{FS}SUM 42,00\n"
           "send D 003" + pan + ";{time};1;{session};{stan};1234;{amount};;\n"
           "on I07\n"
           "send D 000;{time};0;{session};{stan};;;;\n";
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every trace file of the folder, read after the logger has closed it.
std::string TraceFiles(const std::string& folder) {
    Logger::Instance().Shutdown();
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".log") all += ReadFile(entry.path());
    }
    return all;
}

bool Contains(const char* bytes, std::size_t size, const std::string& value) {
    return std::search(bytes, bytes + size, value.begin(), value.end()) != bytes + size;
}

// The control object's own bytes: every field it holds.
bool ControlHolds(IKoruCtrl* control, const std::string& value) {
    const auto* object = static_cast<CKoruCtrl*>(control);
    return Contains(reinterpret_cast<const char*>(object), sizeof(CKoruCtrl), value);
}

struct RunResult {
    std::string trace;
    std::string debugOutput;
    std::string report;
    std::string cardData;
    std::vector<std::string> hostRequests;
    std::vector<std::string> terminalReceived;
    std::vector<std::string> terminalFailures;
    bool manualDataHeldBefore = false;
    bool manualDataHeldAfterResult = false;
};

class CardDataCanaryTest : public testing::TestWithParam<CanaryCase> {
protected:
    // One whole session at trace level 4 with the debugger output captured: open, a purchase
    // with the cash register's card data put before it, a send data message, close.
    void Run(const std::string& pan, bool tracePayloads, RunResult& result) {
        const ProcessCounts baseline = BaselineCounts();
        {
            TempDir folder(true);
            sim::HostSimulator host;
            host.SetReplies({"0210 GODKJENT KORT " + pan});
            ASSERT_TRUE(host.Start());
            sim::TerminalOptions options;
            options.link = GetParam().link == Link::Serial ? sim::TerminalLink::Serial : sim::TerminalLink::Router;
            std::string error;
            ASSERT_TRUE(sim::Scenario::Parse(Scenario(pan), options.scenario, error)) << error;
            options.haveScenario = true;
            sim::TerminalSimulator terminal(options);
            if (!terminal.Start()) GTEST_SKIP() << "no pseudo-terminal on this machine";
            std::string link;
            if (GetParam().link == Link::Serial) {
                link = "[MSGROUTER]\nMsgRouterOn=0\n[TERMINAL]\nComPort=1\nBaudRate=9600\n[PORTS]\nCOM1=" +
                       terminal.SlavePath() + "\n";
            } else {
                link = "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" + std::to_string(terminal.Port()) + "\n";
            }
            folder.Write("koru.ini", "[KORU]\nLogFilePath=" + folder.Path() + "\nLogFilePrefix=koru\nTraceLevel=4\n" +
                                         "ReconcilliationReportFile=" + folder.File("report.txt") + "\n" +
                                         (tracePayloads ? "TraceHostPayloads=1\n" : "") + link +
                                         "[DEVICEATTRIBUTES]\nPrinterWidth=40\nDisplayWidth=20\n"
                                         "[HOST]\nHostIpAddress=127.0.0.1\nHostPort=" +
                                         std::to_string(host.Port()) + "\n");
            ControlTraceCapture trace;
            {
                ControlSession session;
                ASSERT_TRUE(session.Created());
                ASSERT_TRUE(session.OpenSession());
                EXPECT_EQ(session->put_ManualCardData(ControlBstr(kManualCardData)), S_OK);
                EXPECT_EQ(session->put_ExpiryDate(ControlBstr(kExpiryDate)), S_OK);
                EXPECT_EQ(session->put_CVC(ControlBstr(kCvc)), S_OK);
                result.manualDataHeldBefore = ControlHolds(session.Control(), kManualCardData) &&
                                              ControlHolds(session.Control(), kExpiryDate) &&
                                              ControlHolds(session.Control(), kCvc);
                LONG retVal = 0;
                ASSERT_EQ(session->Purchase(4200, ControlMissing(), &retVal), S_OK);
                ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE, 2, 20000));
                result.manualDataHeldAfterResult = ControlHolds(session.Control(), kManualCardData) ||
                                                   ControlHolds(session.Control(), kExpiryDate) ||
                                                   ControlHolds(session.Control(), kCvc);
                result.cardData = session.Text(&IKoruCtrl::get_CardData);
                VARIANT buffer = ControlString(("07KORT " + pan).c_str());
                EXPECT_EQ(session->SendData(buffer, &retVal), S_OK);
                ControlFree(buffer);
                EXPECT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE, 3, 20000));
                EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 0);
            }
            terminal.Stop();
            host.Stop();
            result.trace = TraceFiles(folder.Path());
            result.debugOutput = trace.Text();
            result.report = folder.Read("report.txt");
            result.hostRequests = host.Requests();
            result.terminalReceived = terminal.Received();
            result.terminalFailures = terminal.Failures();
        }
        ProcessCounts now;
        EXPECT_TRUE(CountsBackTo(baseline, now)) << now << " (was " << baseline << ")";
    }

    static void ExpectHidden(const std::string& text, const std::string& pan, const char* where) {
        for (const std::string& form : HiddenForms(pan)) {
            EXPECT_EQ(text.find(form), std::string::npos) << where << " shows " << form;
        }
        for (const std::string& value : {kManualCardData, kExpiryDate, kCvc}) {
            EXPECT_EQ(text.find(value), std::string::npos) << where << " shows " << value;
        }
    }

    // The number went through every field whole: what the test looks for was there to find.
    static void ExpectCarried(const RunResult& result, const std::string& pan) {
        EXPECT_TRUE(result.terminalFailures.empty());
        EXPECT_EQ(result.cardData, pan);
        EXPECT_NE(result.report.find("01 KORT " + pan), std::string::npos) << result.report;
        ASSERT_EQ(result.hostRequests.size(), 1u);
        EXPECT_NE(result.hostRequests[0].find(pan), std::string::npos);
        bool replyForwarded = false;
        bool sendData = false;
        for (const std::string& message : result.terminalReceived) {
            replyForwarded |= message.rfind("I1120000000", 0) == 0 && message.find(pan) != std::string::npos;
            sendData |= message.rfind("I07", 0) == 0 && message.find(pan) != std::string::npos;
        }
        EXPECT_TRUE(replyForwarded);
        EXPECT_TRUE(sendData);
    }
};

}  // namespace

TEST_P(CardDataCanaryTest, NoTraceLineOrDebuggerOutputShowsACardNumberOrTheCashRegistersCardData) {
    const std::string& pan = GetParam().canary.number;
    RunResult result;
    Run(pan, false, result);
    if (HasFatalFailure() || IsSkipped()) return;
    ExpectCarried(result, pan);
    ExpectHidden(result.trace, pan, "trace file");
    ExpectHidden(result.debugOutput, pan, "debugger output");
    EXPECT_TRUE(result.manualDataHeldBefore);
    EXPECT_FALSE(result.manualDataHeldAfterResult);
    // Host messages are traced by their length alone.
    EXPECT_NE(result.trace.find("HostTcpBackEnd: MSG TO HOST : len "), std::string::npos);
    EXPECT_NE(result.trace.find(" bytes)"), std::string::npos);
    EXPECT_EQ(result.trace.find("0200 KORT"), std::string::npos);
    EXPECT_EQ(result.trace.find("TraceHostPayloads"), std::string::npos);
    if (GetParam().link == Link::Serial) {
        // The frames were traced, masked: the card field to its last four, free text by the digit rule.
        EXPECT_NE(result.trace.find(std::string(pan.size() - 4, '*') + pan.substr(pan.size() - 4) + ";"),
                  std::string::npos);
        EXPECT_NE(result.trace.find("00 KORT " + Masked(pan)), std::string::npos);
        EXPECT_NE(result.trace.find("B2B " + Masked(pan)), std::string::npos);
    }
}

TEST_P(CardDataCanaryTest, TheLabSettingTracesHostBodiesWithAWarningAndStillNoCardNumber) {
    const std::string& pan = GetParam().canary.number;
    RunResult result;
    Run(pan, true, result);
    if (HasFatalFailure() || IsSkipped()) return;
    ExpectCarried(result, pan);
    ExpectHidden(result.trace, pan, "trace file");
    ExpectHidden(result.debugOutput, pan, "debugger output");
    EXPECT_NE(result.trace.find("HostTcpBackEnd::StartUp() WARNING: TraceHostPayloads=1"), std::string::npos);
    EXPECT_NE(result.debugOutput.find("HostTcpBackEnd::StartUp() WARNING: TraceHostPayloads=1"), std::string::npos);
    EXPECT_NE(result.trace.find("msg: 0200 KORT " + Masked(pan)), std::string::npos);
    EXPECT_NE(result.trace.find("msg: 0210 GODKJENT KORT " + Masked(pan)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothLinks, CardDataCanaryTest,
                         testing::Values(CanaryCase{Link::Serial, kCanaries[0]}, CanaryCase{Link::Serial, kCanaries[1]},
                                         CanaryCase{Link::Serial, kCanaries[2]}, CanaryCase{Link::Router, kCanaries[0]},
                                         CanaryCase{Link::Router, kCanaries[1]}, CanaryCase{Link::Router, kCanaries[2]}),
                         CaseName);

TEST(CardDataWipeTest, CloseWipesTheCashRegistersCardDataWithoutAPayment) {
    ControlBench bench;
    ControlSession& session = bench.Session();
    ASSERT_TRUE(session.OpenSession());
    ASSERT_EQ(session->put_ManualCardData(ControlBstr(kManualCardData)), S_OK);
    ASSERT_EQ(session->put_ExpiryDate(ControlBstr(kExpiryDate)), S_OK);
    ASSERT_EQ(session->put_CVC(ControlBstr(kCvc)), S_OK);
    ASSERT_TRUE(ControlHolds(session.Control(), kManualCardData));
    LONG retVal = 0;
    ASSERT_EQ(session->Close(&retVal), S_OK);
    for (const std::string& value : {kManualCardData, kExpiryDate, kCvc}) {
        EXPECT_FALSE(ControlHolds(session.Control(), value)) << value;
    }
    // Put again on a closed control: the values are kept, as before, until the next wipe.
    ASSERT_EQ(session->put_CVC(ControlBstr(kCvc)), S_OK);
    EXPECT_TRUE(ControlHolds(session.Control(), kCvc));
}
