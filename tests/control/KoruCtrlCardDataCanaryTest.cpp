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
    {"Pan15", "376281944035171"},
    {"Pan19", "6271943850617293849"},
};

// What follows a number on a track: expiry date, service code, discretionary data.
const std::string kTrackTail = "2512101987654321";

// The cash register's own card data, put before the payment.
const std::string kManualCardData = "6011000990139424";
// Not all digits: three or four digits alone are found in any trace's time stamps.
const std::string kExpiryDate = "12/9";
const std::string kCvc = "9#7";

enum class Link { Serial, Router };

struct CanaryCase {
    Link link;
    Canary canary;
    int traceLevel;
};

void PrintTo(const CanaryCase& c, std::ostream* out) {
    *out << (c.link == Link::Serial ? "serial link, " : "router link, ") << c.canary.number << ", trace level "
         << c.traceLevel;
}

std::string CaseName(const testing::TestParamInfo<CanaryCase>& info) {
    return std::string(info.param.link == Link::Serial ? "Serial_" : "Router_") + info.param.canary.name + "_Level" +
           std::to_string(info.param.traceLevel);
}

// The number as receipts and displays print it: 4-6-5 for 15 digits, otherwise groups of
// four, with `separator` between the groups.
std::string Grouped(const std::string& pan, char separator) {
    const std::vector<std::size_t> widths =
        pan.size() == 15 ? std::vector<std::size_t>{4, 6, 5} : std::vector<std::size_t>(pan.size() / 4 + 1, 4);
    std::string out;
    std::size_t at = 0;
    for (std::size_t width : widths) {
        if (at >= pan.size()) break;
        if (!out.empty()) out += separator;
        out += pan.substr(at, width);
        at += width;
    }
    return out;
}

// A grouped number's characters from its digit `first` up to its digit `last`, inclusive.
std::string GroupedDigits(const std::string& grouped, std::size_t first, std::size_t last) {
    std::size_t digit = 0;
    std::size_t from = std::string::npos;
    for (std::size_t i = 0; i < grouped.size(); ++i) {
        if (grouped[i] < '0' || grouped[i] > '9') continue;
        if (digit == first) from = i;
        if (digit == last) return grouped.substr(from, i + 1 - from);
        ++digit;
    }
    return grouped;
}

// What must never be readable: the whole number, and the digits from the seventh to the
// fifth from last, alone (when they are too few to stand alone, three digits would be found
// in any time stamp) and together with the digits shown beside them.
// The same for each grouped form, and the data behind the number on a track.
std::vector<std::string> HiddenForms(const std::string& pan) {
    const std::size_t hidden = pan.size() - 10;
    std::vector<std::string> forms{pan, pan.substr(0, 6 + hidden), pan.substr(6)};
    if (hidden >= 6) forms.push_back(pan.substr(6, hidden));
    for (char separator : {' ', '-', '.'}) {
        const std::string grouped = Grouped(pan, separator);
        forms.push_back(GroupedDigits(grouped, 0, pan.size() - 5));
        forms.push_back(GroupedDigits(grouped, 6, pan.size() - 1));
        if (hidden >= 6) forms.push_back(GroupedDigits(grouped, 6, pan.size() - 5));
    }
    forms.push_back(kTrackTail.substr(kTrackTail.size() - 8));
    return forms;
}

std::string Masked(const std::string& pan) { return pan.substr(0, 6) + std::string(pan.size() - 10, '*') + pan.substr(pan.size() - 4); }

// The receipt line before the grouped number; the split of the frame falls inside the number.
const std::string kReceiptStart = "B   KVITTERING 2027-01-02 19:58 NOK 42,00 KORT ";

// The terminal puts the number, plain and in groups, into every field that can carry one: a
// display text, the host request (and the host its reply), a receipt split across two
// reads inside the number, B2B data behind a length, data for the cash register with track
// data, a reconciliation report and the result's card field; the cash register's transfer
// amount and send data messages carry it the other way.
std::string Scenario(const std::string& pan) {
    return "on a\n"
           "send D 000\n"
           "on Q\n"
           "send A00 KORT " + Grouped(pan, ' ') + "\n"
           "host 030 0200 KORT " + pan + " SPOR2 " + pan + "=" + kTrackTail + "\n"
           "send I1420000000\n"
           "fault split " + std::to_string(2 + kReceiptStart.size() + 8) + "\n"
           "send " + kReceiptStart + Grouped(pan, '-') + " OK\n"
           "send I1720000000B2B " + std::to_string(pan.size()) + pan + "\n"
           "send I0120000000KORT " + pan + "=" + kTrackTail + " " + pan + "D" + kTrackTail + "{FS}SUM 42,00 " +
           Grouped(pan, '.') + "\n"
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
        const int traceLevel = GetParam().traceLevel;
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
            folder.Write("koru.ini", "[KORU]\nLogFilePath=" + folder.Path() + "\nLogFilePrefix=koru\nTraceLevel=" +
                                         std::to_string(traceLevel) + "\n" +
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
                // The cash register's own text follows the last amount, a top-up of 0, at once.
                ASSERT_EQ(session->TransferAmount_V2(ControlBstr("0042"), '0', 4200, '0', 0, '1', 0, ControlBstr(pan),
                                                     ControlBstr("KORT " + Grouped(pan, ' ')), &retVal),
                          S_OK);
                ASSERT_EQ(retVal, 1);
                ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE, 2, 20000));
                result.manualDataHeldAfterResult = ControlHolds(session.Control(), kManualCardData) ||
                                                   ControlHolds(session.Control(), kExpiryDate) ||
                                                   ControlHolds(session.Control(), kCvc);
                result.cardData = session.Text(&IKoruCtrl::get_CardData);
                VARIANT buffer = ControlString(("07KORT " + Grouped(pan, ' ')).c_str());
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
        bool transfer = false;
        for (const std::string& message : result.terminalReceived) {
            replyForwarded |= message.rfind("I1120000000", 0) == 0 && message.find(pan) != std::string::npos;
            sendData |= message.rfind("I07", 0) == 0 && message.find(Grouped(pan, ' ')) != std::string::npos;
            transfer |= message.rfind("Q", 0) == 0 && message.find("00000000000" + pan + "\x1c" "KORT " + Grouped(pan, ' ')) !=
                                                         std::string::npos;
        }
        EXPECT_TRUE(replyForwarded);
        EXPECT_TRUE(sendData);
        EXPECT_TRUE(transfer);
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
    EXPECT_EQ(result.trace.find("0200 KORT"), std::string::npos);
    EXPECT_EQ(result.trace.find("TraceHostPayloads"), std::string::npos);
    const int level = GetParam().traceLevel;
    EXPECT_EQ(result.trace.empty(), level == 0);
    if (level >= 3) {
        // Host messages are traced by their length alone.
        EXPECT_NE(result.trace.find("HostTcpBackEnd: MSG TO HOST : len "), std::string::npos);
        EXPECT_NE(result.trace.find(" bytes)"), std::string::npos);
    }
    if (GetParam().link == Link::Serial && level >= 2) {
        // The frames were traced, masked: the card field to its last four, free text by the
        // digit rule, the transfer amount's text apart from its amounts.
        EXPECT_NE(result.trace.find(std::string(pan.size() - 4, '*') + pan.substr(pan.size() - 4) + ";"),
                  std::string::npos);
        const std::string spaced = Grouped(pan, ' ');
        std::string maskedSpaced = spaced;
        for (std::size_t i = spaced.find(GroupedDigits(spaced, 6, pan.size() - 5)), digit = 6; digit < pan.size() - 4; ++i) {
            if (maskedSpaced[i] != ' ') {
                maskedSpaced[i] = '*';
                ++digit;
            }
        }
        EXPECT_NE(result.trace.find("00 KORT " + maskedSpaced), std::string::npos) << maskedSpaced;
        EXPECT_NE(result.trace.find("00000000000" + Masked(pan) + "<1C>KORT " + maskedSpaced), std::string::npos);
    }
}

// The lab setting, at the trace level that shows the host bodies.
class CardDataLabCanaryTest : public CardDataCanaryTest {};

TEST_P(CardDataLabCanaryTest, TheLabSettingTracesHostBodiesWithAWarningAndStillNoCardNumber) {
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

std::vector<CanaryCase> EveryCase(const std::vector<int>& levels) {
    std::vector<CanaryCase> cases;
    for (Link link : {Link::Serial, Link::Router}) {
        for (const Canary& canary : kCanaries) {
            for (int level : levels) cases.push_back({link, canary, level});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothLinks, CardDataCanaryTest, testing::ValuesIn(EveryCase({0, 1, 2, 3, 4})), CaseName);
INSTANTIATE_TEST_SUITE_P(BothLinks, CardDataLabCanaryTest, testing::ValuesIn(EveryCase({4})), CaseName);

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
