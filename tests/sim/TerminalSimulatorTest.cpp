#include "sim/TerminalSimulator.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ProcessCounts.h"
#include "sim/EcrPeer.h"

namespace {

using sim::SimEntry;

std::string DeviceAttributes() {
    std::string a = "aQVT Koru.dll    000122      1.25 02.05.08 40202  ";
    // Pads the message with spaces to a fixed length of 51 characters.
    a.resize(51, ' ');
    return a;
}

std::string Purchase(unsigned amount) {
    char text[80];
    // The amount fills 11 digits with leading zeros, so 12500 becomes 00000012500. A 32-bit
    // unsigned value has at most 10 digits, so the fields after it never shift.
    std::snprintf(text, sizeof text, "Q000000000000000000000001%c%c%011u0           0           ", '0', '0', amount);
    return text;
}

int CountSemicolons(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == ';';
    return n;
}

// The cash register's half of a purchase, over either transport: acknowledges each
// terminal message with [00], relays the host request by answering it with I11, and
// returns every terminal message in order, up to and including the local mode message.
std::vector<std::string> PlayPurchase(const std::function<bool(const std::string&)>& send,
                                      const std::function<bool(std::string&)>& receive) {
    std::vector<std::string> seen;
    EXPECT_TRUE(send(Purchase(12500)));
    // The bound keeps a terminal that never sends local mode from looping the test forever.
    for (int i = 0; i < 20; ++i) {
        std::string m;
        // A time-out or closed connection ends the dialogue; the caller then finds the sequence
        // too short.
        if (!receive(m)) break;
        seen.push_back(m);
        // An acknowledgement is recorded but not answered, or the two sides would acknowledge each
        // other without end.
        if (m[0] == '[') continue;
        // The acknowledgement goes out before the I11 answer, and the local mode message is
        // acknowledged too before the loop ends.
        send("[00]");
        if (m.compare(0, 3, "I10") == 0) send("I1120000000HOST-OK");
        if (m[0] == 'D') break;
    }
    return seen;
}

void ExpectApprovedPurchase(const std::vector<std::string>& seen) {
    // The checks below index up to seen[7], so a shorter dialogue has to stop here.
    ASSERT_GE(seen.size(), 8u);
    EXPECT_EQ(seen[0], "[00]") << "the transfer amount is acknowledged first";
    std::string codes;
    // Reduces each message to its first character, so one string comparison checks the whole
    // order.
    for (const auto& m : seen) codes += m[0];
    // Display texts, the host request (then the terminal's [00] for our I11), "14",
    // display, receipt, local mode.
    EXPECT_EQ(codes, "[AAI[IABD");
    EXPECT_EQ(seen[3].substr(0, 16), "I102000000000300");
    // The request ends with the amount in 11 digits: 0200 followed by 00000012500.
    EXPECT_EQ(seen[3].substr(16), "020000000012500");
    EXPECT_EQ(seen[5], "I1420000000");
    EXPECT_NE(seen[7].find("00000012500"), std::string::npos) << "receipt carries the amount";
    const std::string& d = seen.back();
    EXPECT_EQ(d.substr(0, 5), "D 003");
    EXPECT_NE(d.find("************1234;"), std::string::npos);
    EXPECT_NE(d.find(";00000012500;"), std::string::npos);
    EXPECT_GE(CountSemicolons(d), 8) << "enough fields for the amount to be read";
}

class TerminalSimulatorTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The simulator must be destroyed before the counts are taken, since its own threads and
        // descriptors would spoil the comparison.
        terminal.reset();
        ProcessCounts after;
        CountsBackTo(before, after);
        EXPECT_EQ(after, before);
    }
    // Returns a started simulator, with the given scenario text or, when that is null, the default
    // behaviour. It uses EXPECT because the ASSERT macros cannot be used in a function that
    // returns a value.
    std::unique_ptr<sim::TerminalSimulator> Make(sim::TerminalLink link, const char* scenario = nullptr) {
        sim::TerminalOptions o;
        o.link = link;
        if (scenario) {
            std::string error;
            EXPECT_TRUE(sim::Scenario::Parse(scenario, o.scenario, error)) << error;
            o.haveScenario = true;
        }
        auto t = std::make_unique<sim::TerminalSimulator>(std::move(o));
        EXPECT_TRUE(t->Start());
        return t;
    }
    const ProcessCounts before = BaselineCounts();
    std::unique_ptr<sim::TerminalSimulator> terminal;
};

TEST_F(TerminalSimulatorTest, RouterOpenThenApprovedPurchaseOnAFreshConnection) {
    terminal = Make(sim::TerminalLink::Router);
    ASSERT_GT(terminal->Port(), 0);
    {
        ecrpeer::RouterPeer ecr(terminal->Port());
        ASSERT_TRUE(ecr.Ok());
        ASSERT_TRUE(ecr.Send(DeviceAttributes()));
        std::string m;
        ASSERT_TRUE(ecr.Receive(m));
        EXPECT_EQ(m, "[00]");
        ASSERT_TRUE(ecr.Receive(m));
        EXPECT_EQ(m.substr(0, 4), "D 00");
        ecr.Send("[00]");
    }
    // The cash register disconnects after every local mode message and connects again.
    ecrpeer::RouterPeer ecr(terminal->Port());
    ASSERT_TRUE(ecr.Ok());
    const auto seen = PlayPurchase([&](const std::string& m) { return ecr.Send(m); },
                                   [&](std::string& m) { return ecr.Receive(m); });
    ExpectApprovedPurchase(seen);
    // Eight acknowledgements: one for the local mode message on the first connection, and seven
    // for the purchase, whose nine messages include two [00] that are not answered. The wait is
    // needed because the last one may still be on its way when PlayPurchase returns.
    ASSERT_TRUE(terminal->Record().WaitFor(SimEntry::Kind::Received, "[00]", 3000, 8));
    EXPECT_TRUE(terminal->Failures().empty());
    EXPECT_EQ(terminal->Record().Count(SimEntry::Kind::Link, "no response"), 0u);
}

TEST_F(TerminalSimulatorTest, SerialApprovedPurchaseWithFramesAcksAndEot) {
    terminal = Make(sim::TerminalLink::Serial);
    ecrpeer::SerialPeer ecr(terminal->SlavePath());
    ASSERT_TRUE(ecr.Ok()) << terminal->SlavePath();
    const auto seen = PlayPurchase([&](const std::string& m) { return ecr.Send(m); },
                                   [&](std::string& m) { return ecr.Receive(m); });
    ExpectApprovedPurchase(seen);
    EXPECT_TRUE(ecr.LastEot()) << "every acknowledged frame of the terminal ends with EOT";
    // Only the seven acknowledgements of the purchase, as no opening exchange came before it.
    ASSERT_TRUE(terminal->Record().WaitFor(SimEntry::Kind::Received, "[00]", 3000, 7));
    EXPECT_TRUE(terminal->Failures().empty());
}

// A frame whose end the line lost must not hold the terminal: after a silence it is given
// up, and the terminal's own message goes out.
TEST_F(TerminalSimulatorTest, SerialFrameCutOffIsGivenUpAfterASilenceAndTheTerminalSendsAgain) {
    terminal = Make(sim::TerminalLink::Serial);
    ecrpeer::SerialPeer ecr(terminal->SlavePath());
    ASSERT_TRUE(ecr.Ok()) << terminal->SlavePath();
    ASSERT_TRUE(ecrpeer::Write(ecr.Fd(), std::string("\x10\x02[00", 5)));
    terminal->Inject("send A00 ETTER BRUDD\n");
    std::string message;
    ASSERT_TRUE(ecr.Receive(message));
    EXPECT_EQ(message, "A00 ETTER BRUDD");
}

TEST_F(TerminalSimulatorTest, SerialWrongLrcIsNakedAndNakFaultMakesTheEcrRetransmit) {
    terminal = Make(sim::TerminalLink::Serial,
                    "on Q\n"
                    "fault wrong-lrc 1\n"
                    "send A00 ETT\n");
    ecrpeer::SerialPeer ecr(terminal->SlavePath());
    ASSERT_TRUE(ecr.Ok());
    // WriteFrame sends the frame once and returns the answer byte, without the retries and the EOT
    // that Send adds.
    EXPECT_EQ(ecr.WriteFrame("[00]", true), 0x15) << "a frame with a wrong LRC gets NAK";

    terminal->Inject("fault nak 1");
    // The fault has to be armed before the next frame goes out, or that frame would be accepted
    // normally.
    ASSERT_TRUE(terminal->Record().WaitFor(SimEntry::Kind::Link, "fault nak", 3000));
    EXPECT_EQ(ecr.WriteFrame(Purchase(100)), 0x15) << "the armed NAK answers a good frame";
    EXPECT_EQ(ecr.WriteFrame(Purchase(100)), 0x06) << "the retransmission is accepted";
    // WriteFrame sends no EOT, so the accepted frame is completed by hand.
    ecrpeer::Write(ecr.Fd(), "\x04");

    std::string body;
    bool lrcOk = true;
    ASSERT_TRUE(ecr.ReadFrame(body, lrcOk));
    EXPECT_EQ(body, "[00]");
    // The terminal's display text first arrives with a wrong LRC; after our NAK it comes again.
    ASSERT_TRUE(ecr.ReadFrame(body, lrcOk));
    EXPECT_FALSE(lrcOk);
    ASSERT_TRUE(ecr.ReadFrame(body, lrcOk));
    EXPECT_TRUE(lrcOk);
    EXPECT_EQ(body, "A00 ETT");
    // The purchase frame was sent twice, but the one refused with NAK must not count as received.
    EXPECT_EQ(terminal->Record().Count(SimEntry::Kind::Received, "Q"), 1u) << "delivered once";
}

TEST_F(TerminalSimulatorTest, SerialFrameWithoutEotThenANewFrameDeliversBothAndAnswersTheNewOne) {
    // The scenario's only rule has no steps, so the messages sent here set off no scripted
    // replies.
    terminal = Make(sim::TerminalLink::Serial, "on start\n");
    ecrpeer::SerialPeer ecr(terminal->SlavePath());
    ASSERT_TRUE(ecr.Ok());
    // A session that closed right after the terminal's ACK, without its EOT.
    EXPECT_EQ(ecr.WriteFrame("[00]"), 0x06);
    // The same frame again is a repetition: answered, not delivered twice.
    EXPECT_EQ(ecr.WriteFrame("[00]"), 0x06);
    // The next session's first frame comes well within the 2000 ms EOT wait.
    EXPECT_EQ(ecr.WriteFrame(DeviceAttributes()), 0x06);
    ecrpeer::Write(ecr.Fd(), "\x04");
    // The 1000 ms limit is shorter than the EOT wait, so the test fails if the new frame is held
    // until that wait runs out.
    ASSERT_TRUE(terminal->Record().WaitFor(SimEntry::Kind::Received, "a", 1000));
    EXPECT_EQ(terminal->Received(), (std::vector<std::string>{"[00]", DeviceAttributes()}));
    // Only the second [00] is a repetition; the device attributes differ from it and count as a
    // new message.
    EXPECT_EQ(terminal->Record().Count(SimEntry::Kind::Link, "frame repeated while EOT awaited"), 1u);
}

TEST_F(TerminalSimulatorTest, SerialMessageIsGivenUpAfterFourUnansweredTransmissions) {
    terminal = Make(sim::TerminalLink::Serial, "on start\n");
    ecrpeer::SerialPeer ecr(terminal->SlavePath());
    ASSERT_TRUE(ecr.Ok());
    terminal->Inject("send A00 HALLO");
    int frames = 0;
    // Counts frames by their ETX. The text holds no 0x03 and its LRC is 0x34, so each transmission
    // adds exactly one. Nothing is answered, and the loop ends after 2500 ms of silence, so the
    // terminal's repeats must come closer together than that.
    for (int b; (b = ecrpeer::ReadByte(ecr.Fd(), 2500)) >= 0;) frames += b == 0x03 ? 1 : 0;
    EXPECT_EQ(frames, 4);
    EXPECT_TRUE(terminal->Record().WaitFor(SimEntry::Kind::Link, "gave up after 4", 1000));
}

TEST_F(TerminalSimulatorTest, SerialSplitFrameArrivesWholeAndNoEotWithholdsTheEot) {
    terminal = Make(sim::TerminalLink::Serial, "on start\n");
    ecrpeer::SerialPeer ecr(terminal->SlavePath());
    ASSERT_TRUE(ecr.Ok());
    terminal->Inject("fault split 300\nfault no-eot\nsend A00 DELT OPP");
    std::string body;
    bool lrcOk = false;
    // ReadFrame collects byte by byte with a time-out for each, so a pause inside the frame does
    // not break it. With the EOT withheld, it returns only after its 2500 ms wait for that byte.
    ASSERT_TRUE(ecr.ReadFrame(body, lrcOk));
    EXPECT_TRUE(lrcOk);
    EXPECT_EQ(body, "A00 DELT OPP");
    EXPECT_FALSE(ecr.LastEot());
    EXPECT_EQ(terminal->Record().Count(SimEntry::Kind::Link, "frame split"), 1u);
}

TEST_F(TerminalSimulatorTest, RouterStatusResponseOnDemandAndDisconnectFault) {
    terminal = Make(sim::TerminalLink::Router);
    ecrpeer::RouterPeer ecr(terminal->Port());
    // The peer's connect can return before the terminal has accepted it, and the status response
    // needs a connection to go out on.
    ASSERT_TRUE(terminal->Record().WaitFor(SimEntry::Kind::Link, "connected", 3000));
    terminal->SendStatusResponse();
    std::string m;
    ASSERT_TRUE(ecr.Receive(m));
    EXPECT_EQ(m.size(), 21u);
    EXPECT_EQ(m[0], 'b');
    terminal->Inject("fault disconnect");
    EXPECT_TRUE(ecr.Closed(3000));
}

TEST_F(TerminalSimulatorTest, RouterReconciliationSendsReportBlocksBeforeLocalMode) {
    sim::TerminalOptions o;
    o.link = sim::TerminalLink::Router;
    std::string error;
    ASSERT_TRUE(sim::Scenario::Load("reconciliation", o.scenario, error)) << error;
    o.haveScenario = true;
    terminal = std::make_unique<sim::TerminalSimulator>(std::move(o));
    ASSERT_TRUE(terminal->Start());
    ecrpeer::RouterPeer ecr(terminal->Port());
    ASSERT_TRUE(ecr.Send(std::string("S000000000000000000000001" "12\x1C")));
    std::vector<std::string> seen;
    std::string m;
    // Ends at the local mode message, or when nothing arrives within Receive's default 8 seconds.
    while (ecr.Receive(m)) {
        seen.push_back(m);
        if (m[0] != '[') ecr.Send("[00]");
        if (m[0] == 'D') break;
    }
    // The five are the [00] for the request, one message before the report, two report blocks and
    // local mode.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2].substr(0, 11), "I0110000000") << "first block, not the last";
    EXPECT_EQ(seen[3].substr(0, 11), "I0120000000") << "last block";
    EXPECT_NE(seen[3].find('\x1C'), std::string::npos) << "lines end with FS";
    EXPECT_EQ(seen[4][0], 'D');
}

TEST(ScenarioTest, ParseErrorsNameTheLine) {
    sim::Scenario s;
    std::string error;
    EXPECT_FALSE(sim::Scenario::Parse("on a\nsend D 000\njump 3\n", s, error));
    EXPECT_NE(error.find("line 3"), std::string::npos);
    EXPECT_FALSE(sim::Scenario::Parse("delay soon\n", s, error));
    // Every name the scenario list offers must also resolve to a scenario.
    for (const auto& name : sim::Scenario::Names()) EXPECT_TRUE(sim::Scenario::Named(name, s)) << name;
    EXPECT_FALSE(sim::Scenario::Named("nonsense", s));
}

TEST(ScenarioTest, LongestPrefixRuleWinsAndEscapesExpand) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::Scenario::Parse("on I\nsend A00 X\non I10\nsend A00 Y\n", s, error));
    // Both "I" and "I10" match this message and the longer one must win. The null check comes
    // first because the next line dereferences the rule.
    ASSERT_NE(s.RuleFor("I1020000000"), nullptr);
    EXPECT_EQ(s.RuleFor("I1020000000")->trigger, "I10");
    EXPECT_EQ(s.RuleFor("I17")->trigger, "I");
    EXPECT_EQ(s.RuleFor("Q"), nullptr);
    // After C++ unescaping the input reads A{FS}B\x10\\, which expands to A, the byte 1C, B, the
    // byte 10 and a single backslash.
    EXPECT_EQ(sim::ExpandEscapes("A{FS}B\\x10\\\\"), std::string("A\x1C" "B\x10\\"));
}

}  // namespace
