// Sessions in a row, each a process of its own with no pause between them, against one
// terminal simulator that runs throughout: what a till does when it closes and opens again
// at the end of the day or when its program restarts.
#include "common/KoruProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/E2eSettings.h"
#include "common/FlatJson.h"
#include "common/TempDir.h"
#include "sim/HostSimulator.h"
#include "sim/Scenario.h"
#include "sim/TerminalSimulator.h"

namespace {

constexpr int kSessions = 10;
// A session that hangs in the open runs into the 65 s result time-out; well before that
// the run counts as failed.
constexpr int kSessionLimitMs = 20000;

enum class Link { Serial, Router };

std::string Ini(const TempDir& folder, Link link, const std::string& ptyPath, int routerPort, int hostPort) {
    return E2eIni(folder, link == Link::Serial, ptyPath, routerPort, hostPort, 2);
}

class BackToBackSessionTest : public SimulatorCountsTest<::testing::TestWithParam<Link>> {};

TEST_P(BackToBackSessionTest, EverySessionOfARowSucceeds) {
    const Link link = GetParam();
    TempDir folder;
    sim::HostSimulator host;
    ASSERT_TRUE(host.Start());
    host.SetMode(sim::HostMode::Reply);
    sim::TerminalOptions options;
    options.link = link == Link::Serial ? sim::TerminalLink::Serial : sim::TerminalLink::Router;
    std::string error;
    ASSERT_TRUE(sim::Scenario::Load("approved", options.scenario, error)) << error;
    options.haveScenario = true;
    sim::TerminalSimulator terminal(std::move(options));
    ASSERT_TRUE(terminal.Start());
    folder.Write("koru.ini", Ini(folder, link, terminal.SlavePath(), terminal.Port(), host.Port()));

    int succeeded = 0;
    for (int session = 0; session < kSessions; ++session) {
        const KoruProcessResult run =
            RunKoruProcess(KORU_PROGRAM, {"-C", folder.Path(), "--json", "purchase", "12500"}, kSessionLimitMs);
        ASSERT_TRUE(run.started) << KORU_PROGRAM;
        bool approved = false;
        bool error = false;
        for (const std::string& text : run.OutLines()) {
            FlatJson line;
            if (!FlatJson::Parse(text, line)) continue;
            if (line.Text("phase") == "command" && line.Text("event") == "OnLocalMode") {
                approved = line.Number("Result") == 1;
            }
            if (line.Text("event") == "OnError") error = true;
        }
        EXPECT_FALSE(run.timedOut) << "session " << session;
        EXPECT_EQ(run.exitStatus, 0) << "session " << session << "\n" << run.out << run.err;
        EXPECT_TRUE(approved) << "session " << session;
        EXPECT_FALSE(error) << "session " << session << "\n" << run.out;
        if (!run.timedOut && run.exitStatus == 0 && approved && !error) ++succeeded;
    }
    terminal.Stop();
    host.Stop();
    EXPECT_EQ(succeeded, kSessions);
    EXPECT_TRUE(terminal.Failures().empty()) << terminal.Failures().front();
    // Each session finished its last exchange before it closed: the terminal had an answer
    // to every message, and no frame of an earlier session was left in the middle.
    EXPECT_EQ(terminal.Record().Count(sim::SimEntry::Kind::Link, "no response to"), 0u);
    EXPECT_EQ(terminal.Record().Count(sim::SimEntry::Kind::Link, "new frame while EOT awaited"), 0u);
    EXPECT_EQ(terminal.Record().Count(sim::SimEntry::Kind::Link, "no EOT after our ACK"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Links, BackToBackSessionTest, ::testing::Values(Link::Serial, Link::Router),
                         [](const ::testing::TestParamInfo<Link>& info) {
                             return std::string(info.param == Link::Serial ? "Serial" : "Router");
                         });

}  // namespace
