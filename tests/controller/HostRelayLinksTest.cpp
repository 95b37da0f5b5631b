// The host relay against a real controller on both terminal links: the serial link to a
// terminal on a pseudo-terminal, and the router link to a terminal behind a loopback TCP
// peer; the acquirer host is another loopback peer. A host answer that comes after its
// exchange ended must reach neither the terminal nor the till, a host that stalls must end
// as a host failure at the terminal, and a broken router connection must end the payment
// at once. A failure after the payment went to the terminal leaves its outcome unknown.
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
#include "controller/HostRelay.h"
#include "link/RouterSettings.h"
#include "sim/MessageInbox.h"
#include "sim/SerialChannel.h"
#include "sim/SimRecord.h"
#include "support/ErrorCodes.h"
#include "support/JournalRecord.h"
#include "support/SessionDataStore.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string BROKEN = "BRUDD MED TERMINALEN";
const std::string DROPPED = "CKoruEventController::HandleEventFromHostTcpBackEnd() answer to no outstanding request";
const std::string APPROVED = "D 012;4925000000001234;20261222101500;1;";

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string HostRequest(const std::string& request, const std::string& seconds) {
    return "I1020000000 " + seconds + " " + request;
}

enum class Link { Serial, Router };

void PrintTo(Link link, std::ostream* out) { *out << (link == Link::Serial ? "serial link" : "router link"); }

// The terminal's end of the link under test, at the level of whole messages.
class Terminal {
public:
    virtual ~Terminal() = default;
    // Points the controller at this terminal; before the controller starts.
    virtual bool Configure(ControllerHarness& c) = 0;
    // The next message from the controller, "<nothing>" when none came in time.
    virtual std::string FromController(int timeoutMs = 5000) = 0;
    virtual void ToController(const std::string& message) = 0;
    virtual bool NothingWithin(int timeoutMs) = 0;
    // The next command cannot reach the terminal: serial, it refuses every frame; router,
    // the router takes no connection. Returns the code the till then gets.
    virtual std::int32_t CutOffTheNextCommand() = 0;
    // The link breaks under way; false where only the answer time-out would tell.
    virtual bool Break() = 0;
};

class RouterTerminal : public Terminal {
public:
    bool Configure(ControllerHarness& c) override {
        m_c = &c;
        return true;
    }
    std::string FromController(int timeoutMs) override { return m_c->FromController(timeoutMs); }
    void ToController(const std::string& message) override { m_c->ToController(message); }
    bool NothingWithin(int timeoutMs) override { return m_c->router.NothingWithin(timeoutMs); }
    std::int32_t CutOffTheNextCommand() override {
        m_c->router.StopListening();
        return KORU_ERR_CONNECT_FAILED;
    }
    bool Break() override {
        m_c->router.Drop();
        return true;
    }

private:
    ControllerHarness* m_c = nullptr;
};

// Frames, acknowledges and retransmits as the terminal does, on a pseudo-terminal that
// the controller's serial link opens as COM1.
class SerialTerminal : public Terminal {
public:
    ~SerialTerminal() override { m_channel.Stop(); }
    explicit SerialTerminal(const std::string& koruSettings) : m_koruSettings(koruSettings) {}
    bool Configure(ControllerHarness& c) override {
        if (!m_channel.Start()) return false;
        c.WriteIni(c.router.Port(), c.host.Port(),
                   m_koruSettings + "[TERMINAL]\nComPort=1\nBaudRate=9600\n[PORTS]\nCOM1=" + m_channel.Endpoint() +
                       "\n");
        SetRouterSwitch(0);
        return true;
    }
    std::string FromController(int timeoutMs) override {
        sim::InboxItem item;
        return m_inbox.Wait(item, timeoutMs) ? item.data : "<nothing>";
    }
    void ToController(const std::string& message) override { EXPECT_TRUE(m_channel.Send(message)) << message; }
    bool NothingWithin(int timeoutMs) override {
        sim::InboxItem item;
        return !m_inbox.Wait(item, timeoutMs);
    }
    std::int32_t CutOffTheNextCommand() override {
        m_channel.Faults().nak = sim::SerialChannel::kMaxTransmissions;
        return KORU_ERR_NAK_LIMIT;
    }
    bool Break() override { return false; }

private:
    std::string m_koruSettings;
    sim::MessageInbox m_inbox;
    sim::SimRecord m_record;
    sim::SerialChannel m_channel{m_inbox, m_record};
};

class HostRelayLinksTest : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override { baseline = BaselineCounts(); }
    void TearDown() override {
        if (c) {
            EXPECT_TRUE(c->Stop());
        }
        c.reset();
        terminal.reset();
        ProcessCounts now;
        EXPECT_TRUE(CountsBackTo(baseline, now)) << now << " (was " << baseline << ")";
    }

    // A controller on the link under test, its session open; false when the machine has
    // no pseudo-terminal for the serial link.
    // `koruSettings`: lines for the [KORU] section.
    bool Opened(std::int32_t answerTimeoutMs, std::int32_t hostReplyLimitMs = HOST_REPLY_LIMIT_MS,
                const std::string& koruSettings = "") {
        c = std::make_unique<ControllerHarness>(answerTimeoutMs, koruSettings, hostReplyLimitMs);
        if (GetParam() == Link::Serial) {
            terminal = std::make_unique<SerialTerminal>(koruSettings);
        } else {
            terminal = std::make_unique<RouterTerminal>();
        }
        if (!terminal->Configure(*c)) return false;
        EXPECT_TRUE(c->Start());
        EXPECT_TRUE(c->Perform(GUICMD_OPEN));
        EXPECT_EQ(terminal->FromController(), ControllerHarness::DEVICE_ATTRIBUTES);
        terminal->ToController("D 012");
        EXPECT_TRUE(c->control.WaitFor("LocalMode"));
        EXPECT_EQ(terminal->FromController(), "[00]");
        c->control.Clear();
        return true;
    }

    // The till starts a purchase and the terminal acknowledges it.
    void Purchase(std::int32_t amount) {
        ASSERT_TRUE(c->Perform(ControllerTransferAmount(amount)));
        ASSERT_EQ(terminal->FromController().substr(0, 1), "Q");
        terminal->ToController("[00]");
        ASSERT_TRUE(Eventually([&] { return !c->Controller()->isWaitingForApplicationAck(); }));
    }

    // The terminal's host request goes out and the host has it.
    void RequestReachesTheHost(const std::string& request, const std::string& seconds) {
        terminal->ToController(HostRequest(request, seconds));
        ASSERT_EQ(terminal->FromController(), "[00]");
        std::string received;
        ASSERT_TRUE(c->host.NextMessage(received));
        ASSERT_EQ(received, request);
    }

    // The terminal ends the payment approved; the till gets its one OnLocalMode.
    void Approve() {
        terminal->ToController(APPROVED);
        FakeKick kick;
        ASSERT_TRUE(c->control.WaitFor("LocalMode", &kick));
        EXPECT_EQ(kick.result, 1);
        ASSERT_EQ(terminal->FromController(), "[00]");
    }

    std::unique_ptr<ControllerHarness> c;
    std::unique_ptr<Terminal> terminal;
    ProcessCounts baseline;
};

#define OPEN_OR_SKIP(...)                                                      \
    do {                                                                       \
        if (!Opened(__VA_ARGS__)) GTEST_SKIP() << "no pseudo-terminal here";   \
    } while (0)

// The answer comes after the terminal's result: it ended the purchase while the host was
// still at work. The till's view of that purchase must not change, and the terminal must not
// be sent an answer to a request it has given up.
TEST_P(HostRelayLinksTest, LateHostAnswerAfterTheResultReachesNeitherTerminalNorTill) {
    struct Case {
        const char* what;
        std::string seconds;
        std::function<void(FakeTcpPeer&)> host;
    } cases[] = {
        {"late reply", "010", [](FakeTcpPeer& host) { host.Send("LATE-REPLY"); }},
        {"late time-out", "002", [](FakeTcpPeer&) {}},
        {"late failure", "010", [](FakeTcpPeer& host) { host.Drop(); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        OPEN_OR_SKIP(5000);
        SessionDataStore& store = SessionDataStore::Instance();
        store.SetLastErrorCode(77);
        ASSERT_NO_FATAL_FAILURE(Purchase(12500));
        ASSERT_NO_FATAL_FAILURE(RequestReachesTheHost("AUTH", test.seconds));
        ASSERT_NO_FATAL_FAILURE(Approve());

        test.host(c->host);
        EXPECT_TRUE(Eventually([&] { return c->TraceHas(DROPPED); }, 5000));
        EXPECT_TRUE(terminal->NothingWithin(300)) << "nothing goes to the terminal";
        EXPECT_EQ(c->control.Names(), "LocalMode") << "nothing more reaches the till";
        EXPECT_EQ(store.GetLastErrorCode(), 77);
        const LocalModeResult result = store.GetLocalModeResult();
        EXPECT_EQ(result.Result, 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.message.data),
                              static_cast<std::size_t>(result.message.length)),
                  APPROVED);
        EXPECT_TRUE(c->Stop());
        c.reset();
        terminal.reset();
    }
}

// Purchase 1 ends at the answer time-out while its host request is unanswered; the reply to
// it comes during purchase 2, before purchase 2's own request has gone out.
TEST_P(HostRelayLinksTest, EachOfTwoPurchasesSeesOnlyTheReplyToItsOwnRequest) {
    OPEN_OR_SKIP(1500);
    ASSERT_NO_FATAL_FAILURE(Purchase(100));
    ASSERT_NO_FATAL_FAILURE(RequestReachesTheHost("PURCHASE-1", "030"));
    ASSERT_TRUE(c->control.WaitForCount(3, 5000));
    EXPECT_EQ(c->control.Names(), "Error,DisplayText,LocalMode");
    EXPECT_EQ(c->control.Kicks()[0].lastError, 2008);

    c->control.Clear();
    ASSERT_NO_FATAL_FAILURE(Purchase(200));
    c->host.Send("REPLY-1");
    ASSERT_TRUE(Eventually([&] { return c->TraceHas(DROPPED); }, 3000));
    terminal->ToController(HostRequest("PURCHASE-2", "030"));
    ASSERT_EQ(terminal->FromController(), "[00]");
    std::string received;
    ASSERT_TRUE(c->host.NextMessage(received));
    EXPECT_EQ(received, "PURCHASE-2");
    c->host.Send("REPLY-2");
    EXPECT_EQ(terminal->FromController(), "I1120000000REPLY-2");
    terminal->ToController("[00]");
    ASSERT_NO_FATAL_FAILURE(Approve());
    EXPECT_EQ(c->control.Names(), "LocalMode") << "one purchase, one event";
}

// The terminal's own host traffic, outside a payment, ends with "14" while the host is still
// at work; its reply must not reach the terminal, and the next purchase sees only its own.
TEST_P(HostRelayLinksTest, ReplyAfterTheTerminalEndedItsOwnHostTrafficIsDropped) {
    OPEN_OR_SKIP(5000);
    GuiCommand sendData{};
    sendData.command = GUICMD_SEND_DATA;
    std::memcpy(sendData.payload.sendData.iCode, "07", 2);
    sendData.payload.sendData.dataLength = 1;
    sendData.payload.sendData.lastBlock = 1;
    sendData.payload.sendData.data[0] = 'X';
    ASSERT_TRUE(c->Perform(sendData));  // on the router link, the connection the terminal talks on
    ASSERT_EQ(terminal->FromController(), "I0720000000X");
    terminal->ToController("[00]");
    ASSERT_NO_FATAL_FAILURE(RequestReachesTheHost("OWN-TRAFFIC", "030"));
    ASSERT_TRUE(Eventually([&] { return c->Controller()->isTerminalBusy(); }));
    terminal->ToController("I1420000000");
    ASSERT_EQ(terminal->FromController(), "[00]");
    ASSERT_TRUE(Eventually([&] { return !c->Controller()->isTerminalBusy(); }));

    c->host.Send("OWN-REPLY");
    EXPECT_TRUE(Eventually([&] { return c->TraceHas(DROPPED); }, 3000));
    EXPECT_TRUE(terminal->NothingWithin(300));
    EXPECT_EQ(c->control.Names(), "");

    ASSERT_NO_FATAL_FAILURE(Purchase(100));
    ASSERT_NO_FATAL_FAILURE(RequestReachesTheHost("PURCHASE", "030"));
    c->host.Send("PURCHASE-REPLY");
    EXPECT_EQ(terminal->FromController(), "I1120000000PURCHASE-REPLY");
    terminal->ToController("[00]");
    ASSERT_NO_FATAL_FAILURE(Approve());
}

// Digits "000" ask for no limit per byte; the whole wait still ends at the back end's limit
// (here 800 ms instead of 60 s) as a receive time-out at the terminal, well before the
// controller's answer wait, and the next purchase's request reaches the host.
TEST_P(HostRelayLinksTest, StalledHostEndsAsAHostFailureAtTheTerminalAndTheNextPurchaseReachesTheHost) {
    OPEN_OR_SKIP(3000, 800);
    ASSERT_NO_FATAL_FAILURE(Purchase(100));
    const auto sent = Clock::now();
    ASSERT_NO_FATAL_FAILURE(RequestReachesTheHost("STALLED", "000"));
    EXPECT_EQ(terminal->FromController(2500), "I15200000001Mottak tidsavbrudd");
    EXPECT_GE(MillisecondsSince(sent), 700);
    EXPECT_EQ(c->control.Names(), "") << "a host failure never reaches the till";
    terminal->ToController("[00]");
    ASSERT_NO_FATAL_FAILURE(Approve());

    c->control.Clear();
    ASSERT_NO_FATAL_FAILURE(Purchase(200));
    ASSERT_NO_FATAL_FAILURE(RequestReachesTheHost("ANSWERED", "000"));
    c->host.Send("REPLY");
    EXPECT_EQ(terminal->FromController(), "I1120000000REPLY");
    terminal->ToController("[00]");
    ASSERT_NO_FATAL_FAILURE(Approve());
    EXPECT_EQ(c->control.Names(), "LocalMode");
}

// A failure after the payment went to the terminal leaves its outcome to the terminal,
// which may have charged the card: the till is told "outcome unknown" and the journal keeps
// an "unknown" record with the code. (Such a failure used to be recorded and reported as a
// plain error, so a till charged again.)
TEST_P(HostRelayLinksTest, AFailureAfterThePaymentWentToTheTerminalLeavesItsOutcomeUnknown) {
    enum class Fault { Silence, Unreadable, Break };
    struct Case {
        const char* what;
        bool acknowledged;  // the terminal answered the command with "[00]" and a display text
        Fault fault;
        std::int32_t code;
    } cases[] = {
        {"the terminal falls silent after its GODKJENT", true, Fault::Silence, KORU_ERR_TERMINAL_SILENT},
        {"the terminal never answers the command", false, Fault::Silence, KORU_ERR_TERMINAL_SILENT},
        {"a message that cannot be read", true, Fault::Unreadable, KORU_ERR_MESSAGE_FORMAT},
        {"the link breaks after the GODKJENT", true, Fault::Break, KORU_ERR_ROUTER_SOCKET},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        OPEN_OR_SKIP(600, HOST_REPLY_LIMIT_MS, "JournalFile=journal.log\n");
        ASSERT_TRUE(c->Perform(ControllerTransferAmount(4400)));
        ASSERT_EQ(terminal->FromController().substr(0, 1), "Q");
        if (k.acknowledged) {
            terminal->ToController("[00]");
            terminal->ToController("A01 GODKJENT");
            ASSERT_TRUE(c->control.WaitFor("DisplayText"));
            ASSERT_EQ(terminal->FromController(), "[00]");
        }
        bool applies = true;
        switch (k.fault) {
            case Fault::Silence: break;
            case Fault::Unreadable: terminal->ToController("Z1"); break;
            case Fault::Break: applies = terminal->Break(); break;
        }
        if (applies) {
            FakeKick kick;
            ASSERT_TRUE(c->control.WaitFor("LocalMode", &kick, 5000));
            EXPECT_EQ(kick.lastError, k.code);
            EXPECT_TRUE(SessionDataStore::Instance().IsOutcomeUnknown());
            journal::LastTransaction last;
            std::string error;
            ASSERT_TRUE(journal::ReadLastTransaction(c->dir.File("journal.log").c_str(), last, error)) << error;
            EXPECT_EQ(last.command.Number("amount1"), 4400);
            EXPECT_EQ(last.outcome, journal::LastTransaction::Outcome::Unknown);
            EXPECT_TRUE(last.failedAfterAcceptance);
            EXPECT_EQ(last.unknownRecord.Number("LastError"), k.code);
            EXPECT_TRUE(Eventually([&] { return c->TraceHas("the terminal had the payment: its outcome is unknown"); }));
        }
        EXPECT_TRUE(c->Stop());
        c.reset();
        terminal.reset();
    }
}

// A command the link could not get to the terminal failed for sure: a plain error.
TEST_P(HostRelayLinksTest, AFailureBeforeThePaymentReachedTheTerminalStaysAnError) {
    OPEN_OR_SKIP(5000, HOST_REPLY_LIMIT_MS, "JournalFile=journal.log\n");
    const std::int32_t code = terminal->CutOffTheNextCommand();
    ASSERT_TRUE(c->Perform(ControllerTransferAmount(4400)));
    FakeKick kick;
    ASSERT_TRUE(c->control.WaitFor("LocalMode", &kick, 10000));
    EXPECT_EQ(kick.lastError, code);
    EXPECT_FALSE(SessionDataStore::Instance().IsOutcomeUnknown());
    journal::LastTransaction last;
    std::string error;
    ASSERT_TRUE(journal::ReadLastTransaction(c->dir.File("journal.log").c_str(), last, error)) << error;
    EXPECT_EQ(last.command.Number("amount1"), 4400);
    EXPECT_EQ(last.outcome, journal::LastTransaction::Outcome::Error);
    EXPECT_EQ(last.outcomeRecord.Number("LastError"), code);
}

INSTANTIATE_TEST_SUITE_P(Links, HostRelayLinksTest, ::testing::Values(Link::Serial, Link::Router),
                         [](const ::testing::TestParamInfo<Link>& info) {
                             return info.param == Link::Serial ? "Serial" : "Router";
                         });

class RouterRelayTest : public HostRelayLinksTest {};

// Replies that fit one message to the terminal behind the 11-byte header go out whole;
// one byte more is a host failure at the terminal and nothing at the till.
TEST_P(RouterRelayTest, LongHostRepliesReachTheTerminalByteExact) {
    OPEN_OR_SKIP(5000);
    ASSERT_NO_FATAL_FAILURE(Purchase(100));
    for (const std::size_t length : {std::size_t{2100}, static_cast<std::size_t>(MAX_HOST_REPLY_TO_ITU)}) {
        SCOPED_TRACE(length);
        std::string reply(length, '\0');
        for (std::size_t i = 0; i < length; ++i) reply[i] = static_cast<char>(i % 251);
        ASSERT_NO_FATAL_FAILURE(RequestReachesTheHost("LONG", "030"));
        c->host.Send(reply);
        EXPECT_EQ(terminal->FromController(), "I1120000000" + reply);
        terminal->ToController("[00]");
    }
    ASSERT_NO_FATAL_FAILURE(RequestReachesTheHost("TOO-LONG", "030"));
    c->host.Send(std::string(MAX_HOST_REPLY_TO_ITU + 1, 'r'));
    EXPECT_EQ(terminal->FromController(), "I15200000000Feil p\xE5 lengdefelt");
    terminal->ToController("[00]");
    ASSERT_NO_FATAL_FAILURE(Approve());
    EXPECT_EQ(c->control.Names(), "LocalMode") << "the till hears only of the result";
}

// The router link sees the failure at once; the till hears of it within a second, not at
// the answer time-out.
TEST_P(RouterRelayTest, TerminalThatResetsAfterTheDisplayTextEndsThePurchaseWithinASecond) {
    struct Case {
        const char* what;
        void (FakeTcpPeer::*end)();
    } cases[] = {{"reset", &FakeTcpPeer::Reset}, {"orderly close", &FakeTcpPeer::Drop}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        OPEN_OR_SKIP(5000);
        ASSERT_NO_FATAL_FAILURE(Purchase(100));
        terminal->ToController("A01 SETT INN KORT");
        ASSERT_TRUE(c->control.WaitFor("DisplayText"));
        ASSERT_EQ(terminal->FromController(), "[00]");
        c->control.Clear();
        const auto start = Clock::now();
        (c->router.*test.end)();
        ASSERT_TRUE(c->control.WaitForCount(3, 5000));
        EXPECT_LT(MillisecondsSince(start), 1000);
        const std::vector<FakeKick> kicks = c->control.Kicks();
        EXPECT_EQ(c->control.Names(), "Error,DisplayText,LocalMode");
        EXPECT_EQ(kicks[0].lastError, 2103);
        EXPECT_EQ(kicks[1].text, BROKEN);
        EXPECT_EQ(kicks[2].result, 0);

        c->control.Clear();
        ASSERT_NO_FATAL_FAILURE(Purchase(200)) << "the next purchase connects again";
        ASSERT_NO_FATAL_FAILURE(Approve());
        EXPECT_EQ(c->control.Names(), "LocalMode");
        EXPECT_TRUE(c->Stop());
        c.reset();
        terminal.reset();
    }
}

// A router that closes its end right behind the result: the receive thread reports the
// failure, but the exchange it belonged to is over and the till was told its outcome.
TEST_P(RouterRelayTest, RouterThatClosesRightAfterTheResultLeavesTheResultAlone) {
    OPEN_OR_SKIP(5000);
    SessionDataStore::Instance().SetLastErrorCode(77);
    ASSERT_NO_FATAL_FAILURE(Purchase(100));
    terminal->ToController(APPROVED);
    c->router.Reset();
    FakeKick kick;
    ASSERT_TRUE(c->control.WaitFor("LocalMode", &kick));
    EXPECT_EQ(kick.result, 1);
    EXPECT_TRUE(Eventually([&] { return c->TraceHas("ComRouter: ReceiveThread stops"); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(c->control.Names(), "LocalMode");
    EXPECT_EQ(SessionDataStore::Instance().GetLastErrorCode(), 77);
    EXPECT_EQ(SessionDataStore::Instance().GetLocalModeResult().Result, 1);

    c->control.Clear();
    ASSERT_NO_FATAL_FAILURE(Purchase(200)) << "the next purchase connects again";
    ASSERT_NO_FATAL_FAILURE(Approve());
}

INSTANTIATE_TEST_SUITE_P(Links, RouterRelayTest, ::testing::Values(Link::Router),
                         [](const ::testing::TestParamInfo<Link>&) { return "Router"; });

}  // namespace
