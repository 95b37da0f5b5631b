/*
 * Drives a CComRouter over a real TCP connection on the loopback address, with the test playing
 * the router's side. The fixture points the link's address and port at its own server, and a test
 * opens, connects and accepts before bytes can move. On the wire a frame is a two-byte big-endian
 * length and then the payload. Results come back by two paths that belong together: the shared
 * CommReport gives a reason and a code, and after a received-message report GetReceivedMessage
 * hands over the bytes. Trace text and resource counts show what neither path does.
 */
#include "link/ComRouter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "common/LoopbackServer.h"
#include "common/LoopbackStallingListener.h"
#include "common/ReportWait.h"
#include "common/TcpResources.h"
#include "common/TcpTraceCapture.h"
#include "common/TempDir.h"
#include "link/RouterSettings.h"
#include "platform/Event.h"
#include "platform/posix/Syscall.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 89.9 ms counts as 89 and fails a lower bound of 90.
long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The copy has no bounds check, so bytes must fit message.data. A test that needs an invalid
// length builds a small message first and overwrites length afterwards.
LinkMessage MessageOf(const std::string& bytes) {
    LinkMessage message{};
    message.length = static_cast<std::int32_t>(bytes.size());
    std::memcpy(message.data, bytes.data(), bytes.size());
    return message;
}

// Goes by length and not by a terminator, so zero bytes in a payload survive the comparison. A
// negative length would turn into a huge size here.
std::string BytesOf(const LinkMessage& message) {
    return std::string(reinterpret_cast<const char*>(message.data), static_cast<std::size_t>(message.length));
}

class ComRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::sys::ResetFaults();
        // Taken before the test makes a link, so whatever the link opens and does not give back
        // shows up as a difference in TearDown.
        before = TcpResources::Take();
        // Manual-reset and unsignalled at first: once signalled it stays so until it is reset, so
        // a report posted before the test begins to wait still wakes it.
        report.hEvent = platform::CreateEventA(true, false, nullptr);
        SetRouterIpAddress("127.0.0.1");
        SetRouterPort(server.Port());
    }

    void TearDown() override {
        // The link has to go first: its receive thread posts to report, whose event is closed
        // below, and its socket must be gone before the counts are compared.
        link.reset();
        platform::sys::ResetFaults();
        // These settings live outside the fixture and would carry over into the next test. Without
        // an address and port set here, Open goes by the settings file.
        SetRouterIpAddress(nullptr);
        SetRouterPort(0);
        platform::CloseHandle(report.hEvent);
        before.ExpectBack(server);
    }

    // Opens and connects the link and takes its connection on the router's side.
    void Start() {
        link = std::make_unique<CComRouter>(&report, 1);
        ASSERT_EQ(link->Open(), 0);
        // Connect can succeed before Accept has run, because the system completes the handshake
        // for a listening socket. Accept then takes that connection so the test can send and
        // receive on it.
        ASSERT_TRUE(link->Connect());
        ASSERT_TRUE(server.Accept());
    }

    // The next report; false when none came within the time.
    bool NextReport(std::int32_t& reason, std::int32_t& code, int timeoutMs = 3000) {
        return TakeNextReport(report, reason, code, timeoutMs);
    }

    // Takes exactly one report, so calls must follow the order in which the link posts. A failed
    // ASSERT leaves this helper and not the calling test, which goes on with its next line.
    void ExpectReport(std::int32_t reason, std::int32_t code) {
        std::int32_t gotReason = 0;
        std::int32_t gotCode = 0;
        ASSERT_TRUE(NextReport(gotReason, gotCode));
        EXPECT_EQ(gotReason, reason);
        EXPECT_EQ(gotCode, code);
    }

    // Checks a report and its message as a pair. Taking one without the other would leave the
    // queues out of step for the checks that follow.
    void ExpectReceived(const std::string& bytes) {
        ExpectReport(CR_MESSAGE_RECEIVED, ROUTER_OK);
        LinkMessage message;
        ASSERT_TRUE(link->GetReceivedMessage(message));
        EXPECT_EQ(BytesOf(message), bytes);
    }

    TempDir dir{true};
    TcpTraceCapture trace;
    LoopbackServer server;
    // Declared before link and so destroyed after it: the link is given this object's address and
    // posts to it from its receive thread.
    CommReport report{};
    std::unique_ptr<CComRouter> link;
    TcpResources before;
};

}  // namespace

TEST_F(ComRouterTest, MessageGoesOutWithItsBigEndianLengthAndIsReportedSent) {
    Start();
    EXPECT_TRUE(link->SendMessage(MessageOf("ABC")));
    std::string wire;
    // Three payload bytes give the prefix 00 03, so five bytes are awaited in total.
    ASSERT_TRUE(server.Receive(wire, 5));
    EXPECT_EQ(wire, HexBytes("00 03 41 42 43"));
    ExpectReport(CR_MESSAGE_SENT, ROUTER_OK);
    EXPECT_TRUE(trace.Contains("TO ROUTER: cmd=41 len=3"));
}

TEST_F(ComRouterTest, IncomingFramesUpTo4096BytesAreQueuedAndReported) {
    Start();
    const std::string largest(4096, 'x');
    // The two ends of the allowed range and a value between them. A length of zero is a message in
    // its own right and is reported like the others.
    const std::string cases[] = {"", "ABC", largest};
    for (const std::string& payload : cases) {
        ASSERT_TRUE(server.SendFrame(payload));
        ExpectReceived(payload);
    }
    LinkMessage untouched{};
    // The 77 is a marker: with the queue empty, GetReceivedMessage returns false and must leave
    // the caller's message as it was.
    untouched.length = 77;
    EXPECT_FALSE(link->GetReceivedMessage(untouched));
    EXPECT_EQ(untouched.length, 77);
}

TEST_F(ComRouterTest, TwoFramesInQuickSuccessionAreBothQueued) {
    Start();
    // One write carries both frames, 00 01 41 and 00 02 42 43, so the receiver has to find the
    // boundary by the lengths alone.
    ASSERT_TRUE(server.Send(HexBytes("00 01 41 00 02 42 43")));
    ASSERT_TRUE(trace.WaitFor("WaitForMessage: Message ready"));
    // WaitFor returns at the first trace, so this polls for the second, at most 100 times 10 ms.
    // The messages are then taken before any report is, which shows that both were queued.
    for (int i = 0; i < 100 && trace.Count("WaitForMessage: Message ready") < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    LinkMessage first;
    LinkMessage second;
    ASSERT_TRUE(link->GetReceivedMessage(first));
    ASSERT_TRUE(link->GetReceivedMessage(second));
    EXPECT_EQ(BytesOf(first), "A");
    EXPECT_EQ(BytesOf(second), "BC");
    std::int32_t reason = 0;
    std::int32_t code = 0;
    ASSERT_TRUE(NextReport(reason, code));
    EXPECT_EQ(reason, CR_MESSAGE_RECEIVED);
}

TEST_F(ComRouterTest, LengthAbove4096IsRefusedAndTheFollowingBytesStartANewLength) {
    Start();
    // 10 01 is 4097, one above the limit. No payload follows, so the refusal has to come from the
    // length alone.
    ASSERT_TRUE(server.Send(HexBytes("10 01")));
    ExpectReport(CR_ERROR, ROUTER_LENGTH_TOO_LARGE);
    EXPECT_TRUE(trace.Contains("TcpBackEnd::WaitForMessage LengthField indicate too long message\n"));
    ASSERT_TRUE(server.Send(HexBytes("00 01 44")));
    ExpectReceived("D");
}

TEST_F(ComRouterTest, MessageCutShortGives2102AfterAbout100MsAndTheLinkStaysUp) {
    Start();
    const auto start = Clock::now();
    // The length promises five bytes and three arrive, so the receiver has to give up on the
    // missing two.
    ASSERT_TRUE(server.Send(HexBytes("00 05 41 42 43")));
    ExpectReport(CR_ERROR, ROUTER_BYTE_TIMEOUT);
    EXPECT_GE(MillisecondsSince(start), 90);
    EXPECT_LT(MillisecondsSince(start), 2000);
    EXPECT_TRUE(trace.Contains("TcpBackEnd::WaitForMessage 5 timeout"));
    // The partial message must have been dropped. If 41 42 43 were still held, the next two bytes,
    // 00 01, would complete the body of five and 44 would be read as the start of a length.
    ASSERT_TRUE(server.Send(HexBytes("00 01 44")));
    ExpectReceived("D");
}

// The receive thread reads whatever has arrived; received one byte or a few at a time, the
// frames, the stall within a message and the refused length behave as when whole.
TEST_F(ComRouterTest, FramesReceivedInPiecesBehaveAsWhole) {
    Start();
    const std::string large(1000, 'y');
    for (std::size_t piece : {1, 2, 3}) {
        platform::sys::LimitTransfer(platform::sys::Call::Recv, piece);
        ASSERT_TRUE(server.SendFrame(large));
        ExpectReceived(large);
        // With receives of three bytes the pieces can be 00 05 41, 42 43 44, 45 00 01 and 46: the
        // third ends one message and holds the whole length of the next. Bytes read beyond a
        // message's end must be kept.
        ASSERT_TRUE(server.Send(HexBytes("00 05 41 42 43 44 45 00 01 46")));
        ExpectReceived("ABCDE");
        ExpectReceived("F");

        const auto start = Clock::now();
        ASSERT_TRUE(server.Send(HexBytes("00 04 41 42")));
        ExpectReport(CR_ERROR, ROUTER_BYTE_TIMEOUT);
        EXPECT_GE(MillisecondsSince(start), 90) << piece;

        ASSERT_TRUE(server.Send(HexBytes("10 01")));
        ExpectReport(CR_ERROR, ROUTER_LENGTH_TOO_LARGE);
        ASSERT_TRUE(server.Send(HexBytes("00 01 44")));
        ExpectReceived("D");
        platform::sys::ResetFaults();
    }
    // One stall for each of the three piece sizes. The refused length in each round must not add
    // to this count.
    EXPECT_EQ(trace.Count("TcpBackEnd::WaitForMessage 5 timeout"), 3u);
}

TEST_F(ComRouterTest, MissingSecondLengthByteGives2102) {
    Start();
    // Half a length gives the same report code as a body cut short. The trace text is what tells
    // the two cases apart.
    ASSERT_TRUE(server.Send(HexBytes("00")));
    ExpectReport(CR_ERROR, ROUTER_BYTE_TIMEOUT);
    EXPECT_TRUE(trace.Contains("TcpBackEnd::WaitForMessage 3 : Socket error"));
}

// The receive thread that finds its connection gone reports it at once and ends by itself,
// without waiting on its own stop event; the controller's next Connect opens a new one.
TEST_F(ComRouterTest, RouterClosingOrResettingIsReportedAtOnceThenSendReportsNotConnectedAndConnectReconnects) {
    struct Case {
        const char* what;
        // A pointer to the server's method lets the same steps run for an orderly close and for a
        // reset.
        void (LoopbackServer::*end)();
    } cases[] = {{"orderly close", &LoopbackServer::CloseClient}, {"reset", &LoopbackServer::ResetClient}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Start();
        const auto start = Clock::now();
        (server.*test.end)();
        ExpectReport(CR_ERROR, ROUTER_SOCKET_ERROR);
        EXPECT_LT(MillisecondsSince(start), 900) << "reported while the failure is new";
        ASSERT_TRUE(trace.WaitFor("ComRouter: ReceiveThread stops"));
        EXPECT_FALSE(trace.Contains("CComRouter::WaitForReceiveThreadToStop() timed out."));
        EXPECT_TRUE(trace.Contains("read on Socket failed sock="));

        EXPECT_FALSE(link->SendMessage(MessageOf("A")));
        ExpectReport(CR_NOT_CONNECTED, ROUTER_NOT_CONNECTED);

        ASSERT_TRUE(link->Connect());
        ASSERT_TRUE(server.Accept());
        EXPECT_TRUE(link->SendMessage(MessageOf("B")));
        std::string payload;
        ASSERT_TRUE(server.ReceiveFrame(payload));
        EXPECT_EQ(payload, "B");
        ExpectReport(CR_MESSAGE_SENT, ROUTER_OK);
        // Without this, Start would build the next round's link before its assignment destroyed
        // the old one, and two links would share the report for a moment.
        link.reset();
    }
}

// The link's one receive thread reads every connection it makes. However a connection ends
// (the router closes it, Disconnect while its messages still arrive, Disconnect when it is
// quiet), nothing of it is reported once Disconnect has returned, not even the failure the
// close causes, and the next connection's first message is the first one reported after it.
TEST_F(ComRouterTest, EveryConnectionIsReadAndNothingOfAClosedOneIsReportedAfterItsDisconnect) {
    Start();
    // The fixed seed repeats the same sequence of random numbers on each run; thread timing still
    // varies.
    std::mt19937 random(20270102);
    std::int32_t reason = 0;
    std::int32_t code = 0;
    std::uint64_t number = 0;
    auto take = [&](long timeoutMs) {
        return WaitAndTakeReport(report, timeoutMs, [&] { return report.Take(reason, code, &number); });
    };
    enum class End { RouterCloses, DisconnectInAFlood, DisconnectQuiet };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("connection " + std::to_string(round));
        // The name holds the round number, and flood messages begin with "old", so a message left
        // over from an earlier connection fails the comparison below.
        const std::string own = "n" + std::to_string(round);
        ASSERT_TRUE(server.SendFrame(own));
        ASSERT_TRUE(take(3000));
        ASSERT_EQ(reason, CR_MESSAGE_RECEIVED);
        LinkMessage message;
        ASSERT_TRUE(link->GetReceivedMessage(message));
        ASSERT_EQ(BytesOf(message), own);

        // Rounds 0, 1 and 2 use the three endings in turn, so 300 rounds give 100 of each.
        switch (static_cast<End>(round % 3)) {
            case End::RouterCloses:
                server.CloseClient();
                ASSERT_TRUE(take(3000));
                EXPECT_EQ(reason, CR_ERROR);
                EXPECT_EQ(code, ROUTER_SOCKET_ERROR);
                break;
            case End::DisconnectInAFlood: {
                for (int i = 0; i < 40; ++i) ASSERT_TRUE(server.SendFrame("old" + std::to_string(i)));
                // Taking 0 to 7 reports first makes Disconnect strike at different points of the
                // flood.
                for (int taken = static_cast<int>(random() % 8); taken > 0 && take(3000); --taken) {
                    ASSERT_EQ(reason, CR_MESSAGE_RECEIVED);
                    ASSERT_TRUE(link->GetReceivedMessage(message));
                }
                ASSERT_TRUE(link->Disconnect());
                // Read straight after Disconnect returns, this is the number of the last report
                // allowed from the old connection. If it is 12, a report numbered 13 was posted
                // too late.
                const std::uint64_t posted = report.Posted();
                // What was reported before the return stays to be taken, each with its message.
                while (take(0)) {
                    ASSERT_LE(number, posted);
                    ASSERT_EQ(reason, CR_MESSAGE_RECEIVED);
                    ASSERT_TRUE(link->GetReceivedMessage(message));
                    ASSERT_EQ(BytesOf(message).substr(0, 3), "old");
                }
                // A pause of 0 to 2 ms gives a late post the chance to happen before the number is
                // compared again.
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3));
                ASSERT_EQ(report.Posted(), posted);
                break;
            }
            case End::DisconnectQuiet:
                // Nothing is checked here: a failure report caused by this close would be the
                // first one taken in the next round, where a received message is required.
                ASSERT_TRUE(link->Disconnect());
                break;
        }
        ASSERT_TRUE(link->Connect());
        ASSERT_TRUE(server.Accept());
    }
    EXPECT_FALSE(trace.Contains("WaitForReceiveThreadToStop() timed out."));
}

TEST_F(ComRouterTest, ConnectOnAConnectedLinkOpensNoSecondSocket) {
    Start();
    const int open = platform::OpenSocketCount();
    EXPECT_TRUE(link->Connect());
    // A second socket that was opened and closed again would leave this count unchanged, so the
    // listener is also asked for a waiting connection.
    EXPECT_EQ(platform::OpenSocketCount(), open);
    EXPECT_FALSE(server.HasPendingConnection(200));
}

TEST_F(ComRouterTest, DisconnectClosesTheConnectionAndStopsTheReceiveThread) {
    Start();
    EXPECT_TRUE(link->Disconnect());
    EXPECT_TRUE(server.PeerClosed());
    EXPECT_TRUE(trace.Contains("CComRouter::CComRouter::WaitForReceiveThreadToStop() success"));
    EXPECT_FALSE(link->SendMessage(MessageOf("A")));
    ExpectReport(CR_NOT_CONNECTED, ROUTER_NOT_CONNECTED);
}

// No receive thread was started, so there is nothing to wait for: a Close after a failed
// connect takes no second for a stop signal that no thread would give.
TEST_F(ComRouterTest, DisconnectWithoutAReceiveThreadReturnsAtOnce) {
    struct Case {
        const char* what;
        bool tryConnect;
    } cases[] = {{"never connected", false}, {"after a refused connect", true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        link = std::make_unique<CComRouter>(&report, 1);
        ASSERT_EQ(link->Open(), 0);
        if (test.tryConnect) {
            // The port setting stays changed until TearDown, so a case added after this one would
            // need its own port. Open runs again to make the link take the new value.
            SetRouterPort(1);
            ASSERT_EQ(link->Open(), 0);
            EXPECT_FALSE(link->Connect());
        }
        const auto start = Clock::now();
        EXPECT_TRUE(link->Disconnect());
        EXPECT_LT(MillisecondsSince(start), 200);
        EXPECT_FALSE(trace.Contains("CComRouter::WaitForReceiveThreadToStop() timed out."));
        link.reset();
    }
}

// A router that is alive but accepts nothing would hold the controller thread for the
// system's own limit (minutes) on the open and on every command.
TEST_F(ComRouterTest, AConnectThatIsNeverAcceptedIsGivenUpAtTheLimitWithItsReason) {
    LoopbackStallingListener stalled;
    if (!stalled.Stalled()) GTEST_SKIP() << "the system accepted more connections than the listener's queue holds";
    SetRouterPort(stalled.Port());
    link = std::make_unique<CComRouter>(&report, 1);
    ASSERT_EQ(link->Open(), 0);
    const auto start = Clock::now();
    EXPECT_FALSE(link->Connect());
    // With the 3000 ms named in the trace, the accepted range runs from 2950 ms to just under 5000
    // ms.
    EXPECT_GE(MillisecondsSince(start), static_cast<long long>(ROUTER_CONNECT_TIMEOUT_MS) - 50);
    EXPECT_LT(MillisecondsSince(start), static_cast<long long>(ROUTER_CONNECT_TIMEOUT_MS) + 2000);
    EXPECT_TRUE(trace.Contains("did not accept the connection within 3000 ms"));
    EXPECT_TRUE(link->Disconnect());
}

// A router that stops reading: the send fills the connection and then fails as a broken
// link, instead of holding the controller thread.
TEST_F(ComRouterTest, ASendToARouterThatStopsReadingIsALinkFailureAtTheLimit) {
    Start();
    const LinkMessage big = MessageOf(std::string(LINK_MESSAGE_DATA_SIZE, 'X'));
    const auto start = Clock::now();
    std::int32_t reason = CR_MESSAGE_SENT;
    std::int32_t code = 0;
    int sent = 0;
    // How many messages fit depends on the system's socket buffers, so the loop sends until a
    // report is no longer a success. If that never happens within 30 seconds, reason is still
    // CR_MESSAGE_SENT and the check below fails.
    while (reason == CR_MESSAGE_SENT && MillisecondsSince(start) < 30000) {
        ASSERT_TRUE(link->SendMessage(big));
        ASSERT_TRUE(NextReport(reason, code, 10000));
        ++sent;
    }
    EXPECT_EQ(reason, CR_ERROR) << "after " << sent << " messages";
    EXPECT_EQ(code, platform::WSAETIMEDOUT);
    EXPECT_TRUE(trace.Contains("the router took no bytes for 3000 ms"));
}

// The receive thread reads no further while the controller has not taken what it got: a
// flood waits in the router's connection and reaches the controller whole and in order.
TEST_F(ComRouterTest, AFloodFromTheRouterIsHeldBackNotDropped) {
    Start();
    constexpr int kMessages = 3000;
    // This thread sends everything before it takes anything, so the flood must fit in the link's
    // queue and the connection's buffers. The frames are 4 to 7 bytes long, 19890 bytes together;
    // more or longer ones could stall the test itself.
    for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(server.SendFrame("A" + std::to_string(i)));
    // Room for ROUTER_QUEUE_CAPACITY only: the rest stays unread meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int taken = 0;
    std::int32_t reason = 0;
    std::int32_t code = 0;
    // Ends early when no report comes within the default wait, and the count after the loop then
    // shows how many messages were missing.
    while (taken < kMessages && NextReport(reason, code)) {
        ASSERT_EQ(reason, CR_MESSAGE_RECEIVED);
        LinkMessage message;
        ASSERT_TRUE(link->GetReceivedMessage(message));
        ASSERT_EQ(BytesOf(message), "A" + std::to_string(taken));
        ++taken;
    }
    EXPECT_EQ(taken, kMessages);
    EXPECT_FALSE(trace.Contains("Queue full"));
}

TEST_F(ComRouterTest, EveryMessageALinkMessageHoldsGoesOutWholeAndOnlyAnInvalidRecordIsRefused) {
    Start();
    for (const std::size_t length : {std::size_t{2047}, std::size_t{2100}, std::size_t{4085}, std::size_t{4096}}) {
        std::string bytes(length, '\0');
        // The letters repeat every 26 bytes, so a lost or shifted piece of the payload shows up in
        // the comparison.
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('A' + i % 26);
        EXPECT_TRUE(link->SendMessage(MessageOf(bytes)));
        std::string wire;
        ASSERT_TRUE(server.Receive(wire, length + 2)) << length;
        // The high byte goes first: 2100 becomes 08 34 and 4096 becomes 10 00.
        const std::string prefix{static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
        EXPECT_EQ(wire, prefix + bytes);
        ExpectReport(CR_MESSAGE_SENT, ROUTER_OK);
    }
    for (const std::int32_t length : {LINK_MESSAGE_DATA_SIZE + 1, -1}) {
        LinkMessage invalid = MessageOf("x");
        invalid.length = length;
        EXPECT_TRUE(link->SendMessage(invalid));
        ExpectReport(CR_ERROR, platform::WSAEMSGSIZE);
        EXPECT_TRUE(trace.Contains("CComRouter::SendMessage() message refused, len=" + std::to_string(length)));
    }
    // Neither a prefix nor a payload byte of the refused messages may reach the router, since a
    // lone prefix would make it misread what follows.
    EXPECT_TRUE(server.Silent(200));
}

TEST_F(ComRouterTest, FailedSendIsReportedWithTheSocketErrorAndStillReturnsTrue) {
    Start();
    platform::sys::FailCall(platform::sys::Call::Send, 1, ECONNRESET);
    // True although the send fails: on a connected link the failure travels in the report. A link
    // without a connection returns false.
    EXPECT_TRUE(link->SendMessage(MessageOf("A")));
    ExpectReport(CR_ERROR, platform::WSAECONNRESET);
}

TEST_F(ComRouterTest, AddressAndPortComeFromTheControlWhenBothAreSetElseFromTheSettings) {
    struct Case {
        const char* controlAddress;
        std::uint16_t controlPort;
        const char* ini;
        const char* address;
        std::uint16_t port;
    } cases[] = {
        {"10.1.2.3", 7001, "[MSGROUTER]\nIpAddress=10.9.9.9\nPort=7002\n", "10.1.2.3", 7001},
        {"", 7001, "[MSGROUTER]\nIpAddress=10.9.9.9\nPort=7002\n", "10.9.9.9", 7002},
        {"10.1.2.3", 0, "[MSGROUTER]\nIpAddress=10.9.9.9\nPort=7002\n", "10.9.9.9", 7002},
        {"", 0, "", "127.0.0.1", 6000},
        {"", 0, "[MSGROUTER]\nPort=70000\n", "127.0.0.1", 6000},  // outside 1 to 65535: as if missing
    };
    for (const Case& c : cases) {
        SetRouterIpAddress(c.controlAddress);
        SetRouterPort(c.controlPort);
        dir.Write("koru.ini", c.ini);
        CComRouter router(&report, 1);
        // Open alone settles the address and port, so no router has to exist at these addresses.
        ASSERT_EQ(router.Open(), 0);
        EXPECT_STREQ(router.IpAddress(), c.address) << c.controlAddress << " " << c.controlPort;
        EXPECT_EQ(router.Port(), c.port) << c.controlAddress << " " << c.controlPort;
        EXPECT_STREQ(router.errorText, "No error\n");
    }
}

TEST_F(ComRouterTest, ConnectFailsWithoutARouterOrWithAnInvalidAddress) {
    std::uint16_t absent;
    {
        // The inner scope destroys the server and keeps its port number, which gives a port that
        // nothing listens on any more.
        LoopbackServer gone;
        absent = gone.Port();
    }
    SetRouterPort(absent);
    link = std::make_unique<CComRouter>(&report, 1);
    ASSERT_EQ(link->Open(), 0);
    EXPECT_FALSE(link->Connect());
    EXPECT_TRUE(trace.Contains("Connect failed failed error: 10061"));

    // The port is still set, but without an address the pair is incomplete, so this Open reads the
    // file.
    SetRouterIpAddress(nullptr);
    dir.Write("koru.ini", "[MSGROUTER]\nIpAddress=255.255.255.255\n");
    ASSERT_EQ(link->Open(), 0);
    EXPECT_FALSE(link->Connect());
    // Neither failed Connect may leave its socket open.
    EXPECT_EQ(platform::OpenSocketCount(), before.sockets);
}

TEST_F(ComRouterTest, OpenFailsWhenTheSocketLibraryDoesNotStart) {
    platform::FailWsaStartup(platform::WSASYSNOTREADY);
    link = std::make_unique<CComRouter>(&report, 1);
    EXPECT_EQ(link->Open(), 1);
    // The error text stays at its initial value, so a caller learns of this failure from the
    // return value and the trace.
    EXPECT_STREQ(link->errorText, "No error\n");
    EXPECT_TRUE(trace.Contains("TcpFrontEnd: WSAStartup error code: 10091 WSAGetLastError(): "));
}

TEST_F(ComRouterTest, CloseTwiceEndsTheSocketLibraryOnce) {
    Start();
    link->Close();
    EXPECT_EQ(platform::WsaStartupCount(), before.startups);
    // The startup count must not drop a second time. The link's destructor still runs in TearDown
    // after both calls, and the counts are compared once more there.
    link->Close();
    EXPECT_EQ(platform::WsaStartupCount(), before.startups);
    EXPECT_TRUE(server.PeerClosed());
}
