/*
 * Plays the host on a loopback socket and checks what the back end sends, reports and traces. A
 * test starts the worker, queues a request, answers it through the server and then takes the
 * outcome from the back end's report queue; the trace shows steps that no report carries. Requests
 * and replies share one framing, a two-byte length with the high byte first and then the body. A
 * test calls Accept once for each connection it expects, so a request sent without a new Accept
 * also proves that the open connection was reused. The fixture compares TCP resources before and
 * after each test, so whatever a test opens through the back end has to be closed by the end.
 */
#include "host/HostTcpBackEnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/LoopbackServer.h"
#include "common/LoopbackStallingListener.h"
#include "common/ReportWait.h"
#include "common/TcpResources.h"
#include "common/TcpTraceCapture.h"
#include "common/TempDir.h"
#include "platform/Event.h"
#include "platform/posix/Syscall.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds. The steady clock keeps the time bounds below unaffected when
// the system time is changed.
long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The payload is copied without a length check, so the caller must keep it within the data array.
// Fields not set here, such as the sequence, keep the value that the empty initialiser gives them.
HostMessage RequestTo(const char* address, std::uint16_t port, const std::string& payload, std::int32_t timeout) {
    HostMessage request{};
    std::snprintf(request.ipAddress, sizeof request.ipAddress, "%s", address);
    request.port = port;
    std::memcpy(request.data, payload.data(), payload.size());
    request.len = static_cast<std::int32_t>(payload.size());
    request.timeout = timeout;
    return request;
}

class HostTcpBackEndTest : public ::testing::Test {
protected:
    // The snapshot is taken before the back end is created, so everything the back end acquires
    // counts as something to give back. The server is a member and already exists by then.
    void SetUp() override {
        platform::sys::ResetFaults();
        before = TcpResources::Take();
        host = std::make_unique<HostTcpBackEnd>();
    }

    // The back end goes first, so that its worker and sockets are gone when the resources are
    // compared. A test may already have reset the pointer; resetting it again does nothing.
    void TearDown() override {
        host.reset();
        platform::sys::ResetFaults();
        before.ExpectBack(server);
    }

    // A failed ASSERT leaves only the helper it stands in. The calling test goes on with the
    // failure recorded, which also holds for ExpectOutcome and ExpectReply.
    void Start() { ASSERT_TRUE(host->StartUp()); }

    // The result tells only whether the request was accepted for the worker; what became of it
    // arrives later as a report. The time-out is in milliseconds and bounds the wait for each
    // byte, with 0 for no such bound.
    bool Send(const std::string& payload, std::int32_t timeout = 2000) {
        return host->SendMessage(RequestTo("127.0.0.1", server.Port(), payload, timeout));
    }

    // Reports of kind 1 are passed over: each request's outcome follows its "sent".
    bool NextOutcome(HostReportEntry& entry, int timeoutMs = 5000) {
        // The time-out covers the whole search, not each report. If a "sent" arrives after 1200 ms
        // of 5000, 3800 ms are left for the outcome.
        const auto start = Clock::now();
        while (TakeNextReport(host->Report(), entry, timeoutMs - MillisecondsSince(start))) {
            if (entry.kind != HOST_REPORT_SENT) return true;
        }
        return false;
    }

    void ExpectOutcome(std::int32_t kind, std::int32_t code) {
        HostReportEntry entry{};
        entry.kind = entry.code = -1;
        ASSERT_TRUE(NextOutcome(entry));
        EXPECT_EQ(entry.kind, kind);
        EXPECT_EQ(entry.code, code);
    }

    // The text is built from the reported length, so an empty reply and one with zero bytes in it
    // are compared exactly.
    void ExpectReply(const std::string& payload) {
        HostReportEntry entry{};
        ASSERT_TRUE(NextOutcome(entry));
        EXPECT_EQ(entry.kind, HOST_REPORT_REPLY);
        EXPECT_EQ(entry.code, HOST_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.reply.data),
                              static_cast<std::size_t>(entry.reply.length)),
                  payload);
    }

    // Declared first, so it is constructed before the server and the back end and destroyed after
    // them.
    TcpTraceCapture trace;
    LoopbackServer server;
    std::unique_ptr<HostTcpBackEnd> host;
    TcpResources before;
};

}  // namespace

TEST_F(HostTcpBackEndTest, RequestGoesOutAsOneFrameAndTheReplyIsQueuedAndReported) {
    Start();
    ASSERT_TRUE(Send("ABCDE"));
    ASSERT_TRUE(server.Accept());
    std::string wire;
    // Seven bytes are two of length and five of payload: 00 05, then ABCDE.
    ASSERT_TRUE(server.Receive(wire, 7));
    EXPECT_EQ(wire, HexBytes("00 05 41 42 43 44 45"));
    ASSERT_TRUE(server.SendFrame("OK"));
    ExpectReply("OK");
    // A host payload is opaque: its trace gives the length, never the body.
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd: MSG TO HOST : len 5  msg: (5 bytes)"));
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd: Msg from HOST: len=2 msg: (2 bytes)"));
    EXPECT_FALSE(trace.Contains("ABCDE"));
    EXPECT_FALSE(trace.Contains("TraceHostPayloads"));
    HostReportEntry none;
    EXPECT_FALSE(host->Report().Take(none)) << "one reply per request, and nothing after it";
}

TEST_F(HostTcpBackEndTest, AReplyReceivedInPiecesIsJoinedWhole) {
    Start();
    const std::string reply(700, 'r');
    // A limit of 1 splits even the length field over two reads. A limit of 5 still needs at least
    // 141 reads for the 702 bytes of the frame.
    for (std::size_t piece : {1, 2, 5}) {
        platform::sys::LimitTransfer(platform::sys::Call::Recv, piece);
        ASSERT_TRUE(Send("ABCDE"));
        // The connection stays open between the rounds, so only the first one has something to
        // accept.
        if (piece == 1) {
            ASSERT_TRUE(server.Accept());
        }
        std::string wire;
        ASSERT_TRUE(server.Receive(wire, 7));
        ASSERT_TRUE(server.SendFrame(reply));
        ExpectReply(reply);
        platform::sys::ResetFaults();
    }
}

TEST_F(HostTcpBackEndTest, TheLabSettingTracesHostBodiesAfterAWarningAtEveryStart) {
    TempDir folder(true);
    folder.Write("koru.ini", "[KORU]\nTraceHostPayloads=1\n");
    // The trace keeps the lines of both rounds, so the number of warnings must equal the round: 1,
    // then 2. A setting that warned only once would fail the second round.
    for (int start = 1; start <= 2; ++start) {
        Start();
        EXPECT_EQ(trace.Count("HostTcpBackEnd::StartUp() WARNING: TraceHostPayloads=1"), static_cast<std::size_t>(start));
        ASSERT_TRUE(Send("ABCDE"));
        ASSERT_TRUE(server.Accept());
        std::string wire;
        ASSERT_TRUE(server.Receive(wire, 7));
        ASSERT_TRUE(server.SendFrame("OK"));
        ExpectReply("OK");
        // The assignment below constructs the new back end before it destroys the old one. Closing
        // first stops the old worker before its successor exists. After the last round an
        // unstarted back end is left for TearDown.
        host->Close();
        host = std::make_unique<HostTcpBackEnd>();
    }
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd: MSG TO HOST : len 5  msg: ABCDE"));
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd: Msg from HOST: len=2 msg: OK"));
}

TEST_F(HostTcpBackEndTest, ReplyLengthsUpTo4096AreAcceptedAndLongerOnesRefusedWithTheConnectionClosed) {
    Start();
    struct Case {
        unsigned length;
        bool accepted;
    } cases[] = {{0, true}, {4096, true}, {4097, false}, {0x8000, false}, {0xFFFF, false}};
    bool connected = false;
    for (const Case& c : cases) {
        ASSERT_TRUE(Send("Q"));
        if (!connected) {
            ASSERT_TRUE(server.Accept());
        }
        // A refused length costs the connection, so the next request needs a new Accept. Here that
        // means accepting for the lengths 0, 0x8000 and 0xFFFF, while 4096 and 4097 use the
        // connection opened for 0.
        connected = c.accepted;
        std::string request;
        ASSERT_TRUE(server.ReceiveFrame(request));
        std::string reply;
        reply += static_cast<char>(c.length >> 8);
        reply += static_cast<char>(c.length & 0xFF);
        // A refused length is sent without a body, so the refusal must come from the length field
        // alone and not from waiting for the bytes it announces.
        if (c.accepted) reply += std::string(c.length, 'r');
        ASSERT_TRUE(server.Send(reply));
        if (c.accepted) {
            ExpectReply(std::string(c.length, 'r'));
        } else {
            ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_LENGTH);
            EXPECT_TRUE(server.PeerClosed()) << c.length;
        }
    }
    EXPECT_TRUE(trace.Contains("TcpBackEnd::WaitForMessage LengthField indicate too long message\n"));
}

TEST_F(HostTcpBackEndTest, HostClosingBeforeOrDuringTheReplyGives2004AndTheNextSendConnectsAgain) {
    Start();
    // The host closes before any byte, in the middle of the length field, and after one of five
    // body bytes. The last case gives the trace "Got 1 bytes, length field indicates 5 bytes".
    const std::string partial[] = {"", HexBytes("00"), HexBytes("00 05 41")};
    for (const std::string& bytes : partial) {
        ASSERT_TRUE(Send("Q"));
        ASSERT_TRUE(server.Accept());
        std::string request;
        ASSERT_TRUE(server.ReceiveFrame(request));
        ASSERT_TRUE(server.Send(bytes));
        server.CloseClient();
        ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_SOCKET);
    }
    EXPECT_TRUE(trace.Contains(
        "HostTcpBackEnd::ReceiveMessage() Failed to receive msg. Got 1 bytes, length field indicates 5 bytes"));
    EXPECT_TRUE(trace.Contains("read on Socket failed sock="));

    // No reconnect is requested: after the three failures an ordinary send has to open the
    // connection by itself.
    ASSERT_TRUE(Send("Q"));
    ASSERT_TRUE(server.Accept());
    std::string request;
    ASSERT_TRUE(server.ReceiveFrame(request));
    ASSERT_TRUE(server.SendFrame("again"));
    ExpectReply("again");
}

TEST_F(HostTcpBackEndTest, AByteLateBeyondTheTimeOutGives2003AndClosesTheConnection) {
    Start();
    const auto start = Clock::now();
    ASSERT_TRUE(Send("Q", 200));
    ASSERT_TRUE(server.Accept());
    // The frame announces two bytes and brings one, so the wait that runs out is the one for the
    // second body byte.
    ASSERT_TRUE(server.Send(HexBytes("00 02 41")));
    ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_TIMEOUT);
    // The bound lies 10 ms below the time-out to leave room for clock and timer rounding.
    EXPECT_GE(MillisecondsSince(start), 190);
    EXPECT_TRUE(trace.Contains("Socket timeout sock="));
    EXPECT_TRUE(server.PeerClosed());
}

TEST_F(HostTcpBackEndTest, ATimeOutOfZeroWaitsWithoutLimitForEveryByte) {
    Start();
    ASSERT_TRUE(Send("Q", 0));
    ASSERT_TRUE(server.Accept());
    std::string request;
    ASSERT_TRUE(server.ReceiveFrame(request));
    // One pause comes before the first byte and another in the middle of the body, so a zero
    // time-out has to mean no limit in both places.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(server.Send(HexBytes("00 02 41")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(server.Send(HexBytes("42")));
    ExpectReply("AB");
}

TEST_F(HostTcpBackEndTest, AddressThatIsNotDottedIpv4Gives2000WithItsTrace) {
    Start();
    const char* addresses[] = {"255.255.255.255", "localhost", "1.2.3", ""};
    for (const char* address : addresses) {
        // The address is not judged here: the request is accepted, and the failure comes as a
        // report.
        ASSERT_TRUE(host->SendMessage(RequestTo(address, server.Port(), "Q", 1000)));
        ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION);
    }
    EXPECT_EQ(trace.Count("HostTcpBackEnd::InternalConnect(): Invalid server address"), 4u);
    EXPECT_FALSE(server.HasPendingConnection(0));
}

TEST_F(HostTcpBackEndTest, HostNotListeningGives2000WithTheSocketError) {
    std::uint16_t absent;
    {
        // The server lives only long enough to obtain a port number. Once it is destroyed nothing
        // of this test listens there, so the connect is refused.
        LoopbackServer gone;
        absent = gone.Port();
    }
    Start();
    ASSERT_TRUE(host->SendMessage(RequestTo("127.0.0.1", absent, "Q", 1000)));
    ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION);
    // 10061 is the Winsock number for a refused connection. Waiting for the line, instead of
    // looking once, allows it to be traced after the report was taken.
    EXPECT_TRUE(trace.WaitFor("TcpBackEnd:InternalConnect() Connect failed failed error: 10061\n"));
    EXPECT_TRUE(trace.WaitFor("HostTcpBackEnd::InternalSendMessage() InternalConnect() failed - returning"));
}

TEST_F(HostTcpBackEndTest, SendBeforeStartUpOrAfterCloseGives2001AndDisconnectDoesNothing) {
    // A refused send both returns false and posts a failure, so a caller that watches only the
    // reports still learns of it.
    EXPECT_FALSE(Send("Q"));
    ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_NOT_RUNNING);
    // Disconnect must post no outcome of its own: the next one taken has to be the failure of the
    // Connect below.
    EXPECT_TRUE(host->Disconnect());
    EXPECT_FALSE(host->Connect("127.0.0.1", server.Port()));
    ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION);

    Start();
    host->Close();
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd::Close() Thread stopped"));
    EXPECT_FALSE(Send("Q"));
    ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_NOT_RUNNING);
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd::SendMessage() Worker thread not started. Connect failed"));
    EXPECT_TRUE(host->Disconnect());
    EXPECT_FALSE(server.HasPendingConnection(0));
}

TEST_F(HostTcpBackEndTest, SecondSendReusesTheOpenConnection) {
    Start();
    for (const char* payload : {"one", "two"}) {
        ASSERT_TRUE(Send(payload));
        if (std::string(payload) == "one") {
            ASSERT_TRUE(server.Accept());
        }
        std::string request;
        ASSERT_TRUE(server.ReceiveFrame(request));
        EXPECT_EQ(request, payload);
        ASSERT_TRUE(server.SendFrame(std::string("re:") + payload));
        ExpectReply(std::string("re:") + payload);
    }
    EXPECT_FALSE(server.HasPendingConnection(0));
    // The first send finds no connection and opens one; only the second meets it open, hence a
    // count of one.
    EXPECT_EQ(trace.Count("HostTcpBackEnd::InternalSendMessage() *********** Already connected to Host *****************"),
              1u);
}

// A host that answered a request twice: its extra answer waits on the connection and must
// not be taken as the reply to the next request.
TEST_F(HostTcpBackEndTest, BytesWaitingBeforeARequestAreDiscardedNotTakenAsItsReply) {
    Start();
    ASSERT_TRUE(Send("one"));
    ASSERT_TRUE(server.Accept());
    std::string request;
    ASSERT_TRUE(server.ReceiveFrame(request));
    ASSERT_TRUE(server.SendFrame("re:one"));
    ExpectReply("re:one");
    // This answer has 12 bytes of text and 2 of length, which gives the 14 discarded bytes
    // expected in the trace.
    ASSERT_TRUE(server.SendFrame("re:one again"));
    // On the loopback the bytes are at the back end's side as soon as they are sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Send("two"));
    ASSERT_TRUE(server.ReceiveFrame(request));
    EXPECT_EQ(request, "two");
    ASSERT_TRUE(server.SendFrame("re:two"));
    ExpectReply("re:two");
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd::InternalSendMessage() 14 bytes waiting before the request discarded"));
    EXPECT_FALSE(server.HasPendingConnection(0)) << "the same connection goes on";
}

TEST_F(HostTcpBackEndTest, SendAndDisconnectQueuedTogetherAreHandledOnOneWakeUpInOrder) {
    Start();
    // The worker pauses after its start signal, so both commands wait in the queue.
    ASSERT_TRUE(Send("Q"));
    // No connection is open yet, but the send ahead in the queue will open one. Disconnect must
    // therefore be queued here and not skipped as having nothing to close.
    ASSERT_TRUE(host->Disconnect());
    ASSERT_TRUE(server.Accept());
    std::string request;
    ASSERT_TRUE(server.ReceiveFrame(request));
    ASSERT_TRUE(server.SendFrame("R"));
    ExpectReply("R");
    EXPECT_TRUE(server.PeerClosed());
    const std::string text = trace.Text();
    const auto send = text.find("HOST_CMD_SEND_MESSAGE calling InternalSendMessage");
    const auto disconnect = text.find("HOST_CMD_DISCONNECT calling InternalDisconnect");
    ASSERT_NE(send, std::string::npos);
    ASSERT_NE(disconnect, std::string::npos);
    EXPECT_LT(send, disconnect);
    // One wake-up has to serve both commands, so the worker must empty its queue before it waits
    // again.
    EXPECT_EQ(trace.Count("HostTcpBackEnd::EventLoop() Event received"), 1u);
}

// The end of every transaction disconnects the host: without a connection that is no work
// for the worker, which is not woken; with one, the connection is closed as before.
TEST_F(HostTcpBackEndTest, DisconnectWithoutAConnectionLeavesTheWorkerAsleepAndWithOneClosesIt) {
    Start();
    // The worker must have reached its wait first. Otherwise the missing "Event received" line
    // below could just mean that it had not got that far.
    ASSERT_TRUE(trace.WaitFor("HostTcpBackEnd::EventLoop() About to call WaitForSingleObject"));
    EXPECT_TRUE(host->Disconnect());
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd::Disconnect() not connected"));
    EXPECT_FALSE(trace.Contains("HostTcpBackEnd::EventLoop() Event received"));

    ASSERT_TRUE(Send("Q"));
    ASSERT_TRUE(server.Accept());
    std::string request;
    ASSERT_TRUE(server.ReceiveFrame(request));
    ASSERT_TRUE(server.SendFrame("R"));
    ExpectReply("R");
    EXPECT_TRUE(host->Disconnect());
    EXPECT_TRUE(server.PeerClosed());
    EXPECT_TRUE(trace.WaitFor("HOST_CMD_DISCONNECT calling InternalDisconnect"));
}

TEST_F(HostTcpBackEndTest, ConnectCommandOpensTheConnectionThatTheNextSendUses) {
    Start();
    ASSERT_TRUE(host->Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(server.Accept());
    // Waiting for the connection to be complete makes sure that the send below finds it open and
    // does not race with the connect.
    ASSERT_TRUE(trace.WaitFor("HostTcpBackEnd::InternalConnect: *** Connected ***"));
    ASSERT_TRUE(Send("Q"));
    std::string request;
    ASSERT_TRUE(server.ReceiveFrame(request));
    ASSERT_TRUE(server.SendFrame("R"));
    // This is the first outcome taken, so a successful Connect must not have posted a reply or
    // failure of its own.
    ExpectReply("R");
    EXPECT_FALSE(server.HasPendingConnection(0));
}

TEST_F(HostTcpBackEndTest, FailedSendGives2002AndClosesTheConnection) {
    Start();
    // The connection itself succeeds, so the report must name the send and not the connect. The
    // POSIX error has to appear in the trace as 10054, its Winsock number.
    platform::sys::FailCall(platform::sys::Call::Send, 1, ECONNRESET);
    ASSERT_TRUE(Send("Q"));
    ASSERT_TRUE(server.Accept());
    ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_SEND);
    EXPECT_TRUE(server.PeerClosed());
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd::InternalSendMessage(): send failed, sent != message->len WSAGetLastError: 10054"));
}

TEST_F(HostTcpBackEndTest, RequestLongerThan2048BytesIsRefusedBeforeItIsQueued) {
    Start();
    // The length is set by hand over an empty payload, so nothing is copied past the data array
    // and the refusal rests on the length alone.
    HostMessage request = RequestTo("127.0.0.1", server.Port(), "", 1000);
    request.len = HOST_MAX_REQUEST_LENGTH + 1;
    EXPECT_FALSE(host->SendMessage(request));
    ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_SEND);
    // The 200 ms give a request that was queued after all the time to show itself by connecting.
    EXPECT_FALSE(server.HasPendingConnection(200));
}

TEST_F(HostTcpBackEndTest, StartUpTwiceIsRefusedAndAFailedLibraryStartFailsStartUp) {
    Start();
    EXPECT_FALSE(host->StartUp());
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd::StartUp() Already running"));

    // A second object is needed because the running one would be refused as already running,
    // before the library start is tried.
    HostTcpBackEnd other;
    platform::FailWsaStartup(platform::WSASYSNOTREADY);
    EXPECT_FALSE(other.StartUp());
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd::StartUp() WSAStartup error code: 10091 WSAGetLastError(): "));
}

TEST_F(HostTcpBackEndTest, CloseIsBoundedWhileTheWorkerWaitsForAReplyWithoutLimit) {
    Start();
    ASSERT_TRUE(Send("Q", 0));
    ASSERT_TRUE(server.Accept());
    std::string request;
    ASSERT_TRUE(server.ReceiveFrame(request));
    // Close must meet the worker inside its wait for the reply. With no limit per byte, that wait
    // would otherwise last until the limit on the whole reply, far beyond the 3 seconds allowed
    // here.
    ASSERT_TRUE(trace.WaitFor("HostTcpBackEnd::ReceiveMessage() Trying to receive reply"));
    const auto start = Clock::now();
    host->Close();
    EXPECT_LT(MillisecondsSince(start), 3000);
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd::Close() Thread stopped"));
    EXPECT_TRUE(server.PeerClosed());
}

TEST_F(HostTcpBackEndTest, CloseIsBoundedWhileTheWorkerIsInABlockingConnect) {
    LoopbackStallingListener stalled;
    // The case needs a connect that stays pending, and not every system lets the listener bring
    // that about.
    if (!stalled.Stalled()) GTEST_SKIP() << "the system accepted every connection request";
    Start();
    ASSERT_TRUE(host->SendMessage(RequestTo("127.0.0.1", stalled.Port(), "Q", 0)));
    ASSERT_TRUE(trace.WaitFor("HostTcpBackEnd::InternalConnect: Trying to connect"));
    // The trace line announces the attempt; the pause gives the worker time to enter the connect
    // call itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    // Destroying the object without calling Close must stop the worker within the same bound.
    host.reset();
    EXPECT_LT(MillisecondsSince(start), 3000);
}

TEST_F(HostTcpBackEndTest, CloseIsBoundedWhenTheCommandQueueIsFull) {
    Start();
    ASSERT_TRUE(Send("Q", 0));
    ASSERT_TRUE(server.Accept());
    // By now the worker has taken the first request off the queue, so exactly as many sends as the
    // queue holds fit behind it.
    ASSERT_TRUE(trace.WaitFor("HostTcpBackEnd::ReceiveMessage() Trying to receive reply"));
    for (int i = 0; i < HOST_COMMAND_QUEUE_CAPACITY; ++i) ASSERT_TRUE(Send("Q", 0));
    const auto start = Clock::now();
    host->Close();
    EXPECT_LT(MillisecondsSince(start), 3000);
    // Each send above was accepted, so the append that failed is the one made while closing. The
    // worker must end even though no command can reach it through the queue.
    EXPECT_TRUE(trace.Contains("MessageQueue::AppendMessage() Queue full. AppendMessage failed"));
    EXPECT_TRUE(trace.Contains("HostTcpBackEnd::EventLoop() : Thread Exit"));
    // Only the request already in progress was carried out; those still queued are dropped when
    // the worker ends.
    EXPECT_EQ(trace.Count("HOST_CMD_SEND_MESSAGE calling InternalSendMessage"), 1u);
}

// The terminal's digits bound each byte (or, as "000", nothing); the whole wait still ends
// at the back end's limit from the send (60 s in the product, 800 ms here), the connection
// is closed, and the next request goes out on a new one.
TEST_F(HostTcpBackEndTest, TheWholeReplyWaitEndsAtTheLimitFromTheSendWhateverThePerByteTimeOut) {
    struct Case {
        const char* what;
        std::int32_t timeout;
        bool drip;
    } cases[] = {
        {"silent host, no limit per byte", 0, false},
        {"a byte every 200 ms, each within its 500 ms", 500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The argument is the limit for the whole wait in milliseconds. The default would make
        // each case last far longer than a test should.
        host = std::make_unique<HostTcpBackEnd>(800);
        Start();
        const auto start = Clock::now();
        ASSERT_TRUE(Send("Q", c.timeout));
        ASSERT_TRUE(server.Accept());
        std::string request;
        ASSERT_TRUE(server.ReceiveFrame(request));
        std::atomic<bool> stop{false};
        std::thread drip([&] {
            if (!c.drip) return;
            // The frame announces 16 bytes. At one every 200 ms they would need 3200 ms, so the
            // 800 ms limit falls after about four, though no single gap reaches 500 ms.
            server.Send(HexBytes("00 10"));
            for (int i = 0; i < 16 && !stop; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (!stop) server.Send("x");
            }
        });
        ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_TIMEOUT);
        stop = true;
        // The thread uses the server and variables of this round, so it has to end before the
        // server is used here again. The stop flag keeps the join to about one 200 ms pause.
        drip.join();
        EXPECT_GE(MillisecondsSince(start), 750);
        // The upper bound lies below the 3200 ms of the full drip, so a wait that lasted until the
        // final byte would fail here.
        EXPECT_LT(MillisecondsSince(start), 2500);
        EXPECT_TRUE(trace.Contains("HostTcpBackEnd::ReceiveMessage() no whole reply within 800 ms of the send"));
        EXPECT_TRUE(server.PeerClosed());

        ASSERT_TRUE(Send("AGAIN", c.timeout));
        ASSERT_TRUE(server.Accept());
        ASSERT_TRUE(server.ReceiveFrame(request));
        EXPECT_EQ(request, "AGAIN");
        ASSERT_TRUE(server.SendFrame("ANSWER"));
        ExpectReply("ANSWER");
        // Destroyed here so that the next round does not construct its back end while this one
        // still runs.
        host.reset();
    }
}

TEST_F(HostTcpBackEndTest, EveryReportOfARequestCarriesItsSequence) {
    Start();
    HostMessage request = RequestTo("127.0.0.1", server.Port(), "Q", 2000);
    request.sequence = 41;
    ASSERT_TRUE(host->SendMessage(request));
    ASSERT_TRUE(server.Accept());
    std::string received;
    ASSERT_TRUE(server.ReceiveFrame(received));
    ASSERT_TRUE(server.SendFrame("R"));
    // Without this the connection of request 41 would still be open for request 42. Closing it
    // makes 42 connect anew, to a port where that is expected to fail.
    ASSERT_TRUE(host->Disconnect());
    request.sequence = 42;
    request.port = 1;
    ASSERT_TRUE(host->SendMessage(request));
    // Request 42 has no "sent" entry because it fails before anything goes out. The reports are
    // taken directly, not through NextOutcome, which would pass over the "sent" of request 41.
    struct Expected {
        std::int32_t kind;
        std::uint32_t request;
    } expected[] = {{HOST_REPORT_SENT, 41}, {HOST_REPORT_REPLY, 41}, {HOST_REPORT_FAILURE, 42}};
    for (const Expected& e : expected) {
        HostReportEntry entry{};
        ASSERT_TRUE(TakeNextReport(host->Report(), entry, 5000));
        EXPECT_EQ(entry.kind, e.kind);
        EXPECT_EQ(entry.request, e.request);
    }
}

TEST_F(HostTcpBackEndTest, AHostThatNeverAcceptsFailsTheRequestWithinTheLimit) {
    LoopbackStallingListener stalled;
    if (!stalled.Stalled()) GTEST_SKIP() << "the system accepted every connection request";
    // The limit has to cover the connect as well as the reply: the request sets no time-out of its
    // own, so nothing else here would end the attempt.
    host = std::make_unique<HostTcpBackEnd>(500);
    Start();
    const auto start = Clock::now();
    ASSERT_TRUE(host->SendMessage(RequestTo("127.0.0.1", stalled.Port(), "Q", 0)));
    ExpectOutcome(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION);
    // The bounds are loose on both sides of the 500 ms: the lower one shows that the back end did
    // wait, the upper one that it did not wait for the system's own connect time-out.
    EXPECT_GE(MillisecondsSince(start), 400);
    EXPECT_LT(MillisecondsSince(start), 4000);
}
