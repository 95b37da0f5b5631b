/*
 * Runs open and a purchase over the serial transport: a simulated terminal follows a script behind
 * a pseudo-terminal whose slave path goes into the settings file before the session is created,
 * and the sink, the properties and the trace must then agree with the script.
 */
#include "control/KoruCtrl.h"

#include <gtest/gtest.h>

#include "common/ControlSession.h"
#include "common/ControlSettings.h"
#include "common/ControlTraceCapture.h"
#include "common/TempDir.h"
#include "sim/TerminalSimulator.h"

using namespace platform;

namespace {

// The reply to Q carries the display text, the receipt and the result; {amount} is filled in, so
// the 4200 of the purchase is what get_TotalAmount must give back.
const char SCRIPT[] =
    "on a\n"
    "send D 000\n"
    "on Q\n"
    "send A00 GODKJENT\n"
    "send B0 0KVITTERING{FS}BELOP {amount}\n"
    "send D 003************1234;{time};1;{session};{stan};1234;{amount};;\n";

}  // namespace

TEST(KoruCtrlSerialTest, OpenAndPurchaseOverTheSerialLinkOnAPseudoTerminal) {
    TempDir folder(true);
    sim::TerminalOptions options;
    options.link = sim::TerminalLink::Serial;
    std::string error;
    ASSERT_TRUE(sim::Scenario::Parse(SCRIPT, options.scenario, error)) << error;
    options.haveScenario = true;
    sim::TerminalSimulator terminal(options);
    if (!terminal.Start()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    WriteControlSerialIni(folder, terminal.SlavePath());
    ControlTraceCapture trace;
    {
        ControlSession session;
        ASSERT_TRUE(session.Created());
        ASSERT_TRUE(session.OpenSession());
        LONG retVal = 0;
        ASSERT_EQ(session->Purchase(4200, ControlMissing(), &retVal), S_OK);
        EXPECT_EQ(retVal, 1);
        // Two in all, since the sink is not cleared in between: the first came from the open
        // handshake, the second ends the purchase.
        ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE, 2));
        EXPECT_EQ(session.Sink().Last(DISPID_ONLOCALMODE).result, 1);
        EXPECT_EQ(session.Sink().Last(DISPID_ONDISPLAYTEXT).displayText, "GODKJENT");
        EXPECT_EQ(session.Long(&IKoruCtrl::get_TotalAmount), 4200);
        EXPECT_EQ(session.Text(&IKoruCtrl::get_CardData), "************1234");
        EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 0);
    }
    EXPECT_TRUE(trace.Has("Starting serial communication task, speed=9600"));
    terminal.Stop();
    EXPECT_TRUE(terminal.Failures().empty());
}
