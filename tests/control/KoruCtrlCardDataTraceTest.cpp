/*
 * Runs a purchase over each link, with the cash register's card values entered first, and searches
 * both the captured debugger output and the trace files for card data. The serial test scripts a
 * simulated terminal that disturbs the result frame, while the router test uses canned answers.
 * Each also checks that the card property returns the whole number, so a clean trace cannot come
 * from a number that never arrived. The trace files are read last, since reading them shuts the
 * logger down.
 */
#include "control/KoruCtrl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ControlBench.h"
#include "common/ControlSettings.h"
#include "sim/TerminalSimulator.h"
#include "support/Logger.h"

using namespace platform;

namespace {

// Only the last four digits, 9010, may show in a trace. The checks look for the whole number and
// for 400012345678.
const std::string kCardNumber = "4000123456789010";
const std::string kManualCardData = "6011000990139424";
const std::string kExpiryDate = "12/9";
const std::string kCvc = "9#7";

// Every trace file of the folder, read after the logger has closed it.
std::string TraceFiles(const std::string& folder) {
    Logger::Instance().Shutdown();
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

// What an attacker could read: the whole number, its first twelve digits, or any of the
// cash register's manual card values.
void ExpectNoCardData(const std::string& text, const char* where) {
    EXPECT_EQ(text.find(kCardNumber), std::string::npos) << where;
    // Catches a number that was cut short or had only its tail masked, which the search for the
    // whole number would miss.
    EXPECT_EQ(text.find(kCardNumber.substr(0, 12)), std::string::npos) << where;
    EXPECT_EQ(text.find(kManualCardData), std::string::npos) << where;
    EXPECT_EQ(text.find(kExpiryDate), std::string::npos) << where;
    EXPECT_EQ(text.find(kCvc), std::string::npos) << where;
}

// Called before Purchase, so that the values are present in the control when the payment starts.
void EnterManualCardData(ControlSession& session) {
    EXPECT_EQ(session->put_ManualCardData(ControlBstr(kManualCardData)), S_OK);
    EXPECT_EQ(session->put_ExpiryDate(ControlBstr(kExpiryDate)), S_OK);
    EXPECT_EQ(session->put_CVC(ControlBstr(kCvc)), S_OK);
}

}  // namespace

TEST(KoruCtrlCardDataTraceTest, SerialPurchaseTracesTheCardNumberMaskedAcrossSplitReadsAndRetransmissions) {
    TempDir folder(true);
    // Both faults stand directly before the result line, the one message here that carries the
    // card number. The name and amount placeholders in braces are left for the simulator to fill
    // in.
    const std::string script =
        "on a\n"
        "send D 000\n"
        "on Q\n"
        "send A00 GODKJENT\n"
        "fault wrong-lrc 1\n"
        "fault split 60\n"
        "send D 003" + kCardNumber + ";{time};1;{session};{stan};1234;{amount};;\n";
    sim::TerminalOptions options;
    options.link = sim::TerminalLink::Serial;
    std::string error;
    ASSERT_TRUE(sim::Scenario::Parse(script, options.scenario, error)) << error;
    options.haveScenario = true;
    sim::TerminalSimulator terminal(options);
    // The serial link needs a pseudo-terminal, so a machine without one skips the test instead of
    // failing it.
    if (!terminal.Start()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    WriteControlSerialIni(folder, terminal.SlavePath());
    ControlTraceCapture trace;
    {
        ControlSession session;
        ASSERT_TRUE(session.Created());
        ASSERT_TRUE(session.OpenSession());
        EnterManualCardData(session);
        LONG retVal = 0;
        ASSERT_EQ(session->Purchase(4200, ControlMissing(), &retVal), S_OK);
        // The second local mode event belongs to the purchase; the first came from opening the
        // session.
        ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE, 2));
        // The controller and the property get the number as the terminal sent it.
        EXPECT_EQ(session.Text(&IKoruCtrl::get_CardData), kCardNumber);
        EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 0);
    }
    terminal.Stop();
    EXPECT_TRUE(terminal.Failures().empty());
    // The frame was rendered, masked, on its way in.
    EXPECT_TRUE(trace.Has("************9010;"));
    // Shows that the checksum fault really took place, so the searches below cover the trace of a
    // rejected frame too.
    EXPECT_TRUE(trace.Has("Wrong LRC "));
    ExpectNoCardData(trace.Text(), "debugger output");
    ExpectNoCardData(TraceFiles(folder.Path()), "trace file");
}

TEST(KoruCtrlCardDataTraceTest, RouterPurchaseTracesNoCardData) {
    ControlBench bench;
    // The approved result carries the same 4200 that is passed to Purchase below.
    bench.terminal.Answer('Q', {"[00]", "A01 GODKJENT", ControlTerminal::ApprovedResult(4200, kCardNumber)});
    {
        ControlSession& session = bench.Session();
        ASSERT_TRUE(session.Created());
        ASSERT_TRUE(session.OpenSession());
        EnterManualCardData(session);
        LONG retVal = 0;
        ASSERT_EQ(session->Purchase(4200, ControlMissing(), &retVal), S_OK);
        ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE, 2));
        EXPECT_EQ(session.Text(&IKoruCtrl::get_CardData), kCardNumber);
        // The session is ended before the traces are examined, so what is written while closing is
        // searched as well.
        bench.EndSession();
    }
    ExpectNoCardData(bench.trace.Text(), "debugger output");
    ExpectNoCardData(TraceFiles(bench.folder.Path()), "trace file");
}
