#include "link/CommRuts.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "common/FakeClock.h"
#include "common/ProcessCounts.h"
#include "common/PtyPeer.h"
#include "common/ReportWait.h"
#include "common/SerialTraceCapture.h"
#include "common/TempDir.h"
#include "link/SerialFrameEncoder.h"
#include "platform/Event.h"
#include "platform/posix/Syscall.h"

using namespace platform;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Single-byte answers of the line protocol. They travel bare, outside any DLE STX frame, so the
// tests read and send them as lone bytes.
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kNak = 0x15;

// User plus system time of the whole process, so work done on the link's own threads is counted
// although the test thread asks.
long CpuMicroseconds() {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

long ElapsedMs(steady_clock::time_point since) {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - since).count();
}

// The copy has no bound of its own: the caller must pass no more bytes than data holds. An empty
// input gives length 0.
LinkMessage MessageOf(const Bytes& bytes) {
    LinkMessage message{};
    message.length = static_cast<std::int32_t>(bytes.size());
    std::memcpy(message.data, bytes.data(), bytes.size());
    return message;
}

// Needs a length that is not negative and lies within data, since it is used directly as the end
// of the range.
Bytes BytesOf(const LinkMessage& message) { return Bytes(message.data, message.data + message.length); }

}  // namespace

// Each test gets its own terminal, settings directory, report queue and link. The link is created
// closed, so a test can still change the settings or the baud rate before it calls Open.
class CommRutsTest : public ::testing::Test {
protected:
    // The peer is a member and so already exists here, which puts its descriptors into the
    // baseline. The event and the link come after the count, and TearDown must therefore release
    // both before it compares.
    void SetUp() override {
        if (!peer.Ok()) {
            GTEST_SKIP() << "no pseudo-terminal on this machine";
        }
        baseline = BaselineCounts();
        WriteSettings("[TERMINAL]\nComPort=1\n");
        report.hEvent = CreateEventA(true, false, nullptr);
        report.baudRate = 9600;
        link = std::make_unique<CCommRuts>(&report, 1);
    }

    // Also runs after a skipped SetUp; a thread count of 0, impossible for a running process,
    // tells that no baseline was taken. The faults go first so that closing the link meets a
    // working port, and the link goes before the event because it was given the report that holds
    // it.
    void TearDown() override {
        sys::ResetFaults();
        if (baseline.threads == 0) return;
        link.reset();
        platform::CloseHandle(report.hEvent);
        ProcessCounts after;
        CountsBackTo(baseline, after);
        EXPECT_EQ(after, baseline);
    }

    // COM1 leads to the pseudo-terminal and COM3 to a path where no file is created. The argument
    // supplies whatever follows the [PORTS] section. A test may call this again after SetUp,
    // because the link picks up the port number when it is opened.
    void WriteSettings(const std::string& terminal) {
        dir.Write("koru.ini", "[PORTS]\nCOM1=" + peer.SlavePath() + "\nCOM3=" + dir.File("no-such-device") + "\n" +
                                  terminal);
    }

    struct Seen {
        std::int32_t reason;
        std::int32_t dwError;
    };

    // The next report within the time-out; reason 0 when none came.
    Seen NextReport(int timeoutMs) {
        Seen seen{};
        // On a time-out a fresh zeroed value is handed back, so the caller never sees a
        // half-filled one.
        if (!TakeNextReport(report, seen.reason, seen.dwError, timeoutMs)) return Seen{};
        return seen;
    }

    // Sends a frame, expects the ACK, answers EOT and returns the dispatched message.
    Bytes ReceiveWithEot(const Bytes& frame) {
        peer.Send(frame);
        EXPECT_EQ(peer.ReadByte(1500), kAck) << BytesHex(frame);
        peer.Send({kEot});
        const Seen seen = NextReport(1500);
        EXPECT_EQ(seen.reason, CR_MESSAGE_RECEIVED);
        EXPECT_EQ(seen.dwError, 0);
        LinkMessage message{};
        // If GetReceivedMessage fails and leaves the message alone, the -1 survives and the result
        // is empty instead of a range with a false length. A real empty message has length 0 and
        // also gives empty bytes, so the expectation on the call is what tells the two apart.
        message.length = -1;
        EXPECT_TRUE(link->GetReceivedMessage(message));
        return message.length >= 0 ? BytesOf(message) : Bytes{};
    }

    // Sends the frame like a terminal that repeats an unanswered frame after 700 ms; true
    // once it was acknowledged. Does not answer with EOT.
    bool SendUntilAcknowledged(const Bytes& frame, int attempts) {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            peer.Send(frame);
            const int answer = peer.ReadByte(700);
            if (answer == kAck) return true;
            // Another byte, such as a NAK, is a wrong answer and ends the attempts at once; only
            // silence, a negative value, leads to another repetition.
            if (answer >= 0) return false;
        }
        return false;
    }

    // The comm thread goes idle right after it raised the report, so a test that just saw the
    // report gives it a moment.
    bool BecomesIdle() {
        const auto deadline = steady_clock::now() + milliseconds(2000);
        while (link->GetLastOperation() != LO_IDLE) {
            if (steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return true;
    }

    // Polls every 20 ms for a text that the link's threads write on their own time. A text traced
    // before the call counts too.
    bool WaitForTrace(const std::string& text, int timeoutMs) {
        const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
        while (traces.Count(text) == 0) {
            if (steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return true;
    }

    // The order of these members matters: the trace capture is built from the directory's path,
    // and the link is destroyed before the report, the peer and the directory it works with.
    TempDir dir{true};
    SerialTraceCapture traces{dir.Path()};
    PtyPeer peer;
    CommReport report{};
    std::unique_ptr<CCommRuts> link;
    ProcessCounts baseline;
};

// One inbound frame: wire holds the hex bytes sent, message the hex bytes expected from the link
// after the framing and the doubling are removed.
struct FrameCase {
    const char* what;
    const char* wire;
    const char* message;
};

TEST_F(CommRutsTest, FramesFromTheTerminalAreAcknowledgedAndDispatchedOnEot) {
    // The last wire byte is the XOR of the body without its doubling, the closing DLE and ETX. For
    // body 41 that is 41 ^ 10 ^ 03 = 52; for body 10 41, sent as 10 10 41, it is 10 ^ 41 ^ 10 ^ 03
    // = 42; for an empty body only 10 ^ 03 = 13 is left. After a restart only the bytes behind the
    // second STX count, hence 51 for body 42.
    const FrameCase cases[] = {
        {"one byte", "10 02 41 10 03 52", "41"},
        {"doubled DLE", "10 02 10 10 41 10 03 42", "10 41"},
        {"empty message", "10 02 10 03 13", ""},
        {"DLE STX restarts the body", "10 02 41 10 02 42 10 03 51", "42"},
        {"noise before the frame", "41 42 10 02 41 10 03 52", "41"},
        {"DLE without STX before the frame", "10 41 10 02 41 10 03 52", "41"},
    };
    ASSERT_EQ(link->Open(), 0);
    for (const FrameCase& c : cases) {
        EXPECT_EQ(BytesHex(ReceiveWithEot(HexBytes(c.wire))), c.message) << c.what;
        EXPECT_TRUE(peer.Quiet(50)) << c.what;
        EXPECT_TRUE(BecomesIdle()) << c.what;
    }
}

// Sends the frame 10 02 41 10 03 52 behind the noise, with no repetition: it must be
// acknowledged once and its message handed over once.
#define EXPECT_FRAME_TAKEN_ONCE(what) EXPECT_FRAME_TAKEN_ONCE_WITHIN(what, 1500)
// The limit applies to the ACK and to the report separately, so 5000 allows up to ten seconds in
// total. The second GetReceivedMessage, the quiet line and the empty report queue rule out a
// duplicate of the message, of the ACK and of the report. The block keeps its variables local, so
// the macro can be used in a loop.
#define EXPECT_FRAME_TAKEN_ONCE_WITHIN(what, ms)                                       \
    do {                                                                               \
        EXPECT_EQ(peer.ReadByte(ms), kAck) << what;                                    \
        peer.Send({kEot});                                                             \
        const Seen seen = NextReport(ms);                                              \
        EXPECT_EQ(seen.reason, CR_MESSAGE_RECEIVED) << what;                           \
        LinkMessage message{};                                                         \
        EXPECT_TRUE(link->GetReceivedMessage(message)) << what;                        \
        EXPECT_EQ(BytesHex(BytesOf(message)), "41") << what;                           \
        EXPECT_FALSE(link->GetReceivedMessage(message)) << what;                       \
        EXPECT_TRUE(peer.Quiet(300)) << what;                                          \
        EXPECT_EQ(NextReport(0).reason, 0) << what;                                    \
        EXPECT_TRUE(BecomesIdle()) << what;                                            \
    } while (false)

// The noise ends where the frame's own DLE begins, so a parser that pairs bytes too eagerly loses
// the start. With one DLE in front the line carries 10 10 02 41: taking 10 10 as a doubled DLE
// would leave 02 without its DLE and the frame unseen.
TEST_F(CommRutsTest, NoiseRightBeforeAFrameDoesNotCostTheFrame) {
    const struct {
        const char* what;
        const char* noise;
    } cases[] = {
        {"a DLE", "10"},
        {"two DLEs", "10 10"},
        {"DLE and garbage", "10 7F 41"},
        {"DLE, garbage and a DLE", "10 41 10"},
        {"DLE STX alone", "10 02"},
    };
    ASSERT_EQ(link->Open(), 0);
    for (const auto& c : cases) {
        Bytes wire = HexBytes(c.noise);
        const Bytes frame = HexBytes("10 02 41 10 03 52");
        // Noise and frame go out in one send, so no pause on the line helps the link to tell them
        // apart.
        wire.insert(wire.end(), frame.begin(), frame.end());
        peer.Send(wire);
        EXPECT_FRAME_TAKEN_ONCE(c.what);
    }
}

TEST_F(CommRutsTest, BurstOfNoiseBeforeAFrameDrainsAndTheFrameIsTaken) {
    ASSERT_EQ(link->Open(), 0);
    // 3000 bytes with a lone DLE every 50, at about 16000 baud, faster than a terminal's
    // line but slow enough that a loaded machine (two cores under a sanitizer) does not
    // overrun the port's 2048-byte input queue; each DLE raises an event, so the bytes
    // behind them must all be read by those events.
    Bytes noise;
    std::uint32_t state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        std::uint8_t byte = static_cast<std::uint8_t>(state >> 16);
        // An ACK in the noise would be answered with EOT, as any ACK in idle is.
        if (byte == 0x10 || byte == kAck || byte == kNak || byte == kEot) byte = 0x11;
        noise.push_back(i % 50 == 0 ? 0x10 : byte);
    }
    for (std::size_t sent = 0; sent < noise.size(); sent += 100) {
        peer.Send(Bytes(noise.begin() + static_cast<long>(sent), noise.begin() + static_cast<long>(sent + 100)));
        std::this_thread::sleep_for(milliseconds(60));
    }
    peer.Send(HexBytes("10 02 41 10 03 52"));
    EXPECT_FRAME_TAKEN_ONCE_WITHIN("3000 bytes of noise", 5000);
}

TEST_F(CommRutsTest, BurstWithoutADleLargerThanTheInputQueueDoesNotCostTheFrameAfterIt) {
    ASSERT_EQ(link->Open(), 0);
    // 3000 bytes without a DLE, more than the port's 2048-byte input queue, in three writes
    // 200 ms apart, the terminal's frame right behind the last: the receiver reads on any
    // byte, so the queue never overflows and the frame is taken at its first sending.
    for (int write = 0; write < 3; ++write) {
        Bytes wire;
        for (int i = 0; i < 1000; ++i) wire.push_back(static_cast<std::uint8_t>(0x20 + (i * 7) % 90));
        if (write == 2) {
            const Bytes frame = HexBytes("10 02 41 10 03 52");
            wire.insert(wire.end(), frame.begin(), frame.end());
        }
        peer.Send(wire);
        std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_FRAME_TAKEN_ONCE_WITHIN("3000 bytes without a DLE", 1500);
}

// With 3 ms between the bytes the link may see the frame in many small reads, so its parsing state
// has to survive from one read to the next.
TEST_F(CommRutsTest, FrameArrivingByteByByteIsAcknowledged) {
    ASSERT_EQ(link->Open(), 0);
    for (std::uint8_t byte : HexBytes("10 02 41 10 03 52")) {
        peer.Send({byte});
        std::this_thread::sleep_for(milliseconds(3));
    }
    EXPECT_EQ(peer.ReadByte(1500), kAck);
    peer.Send({kEot});
    EXPECT_EQ(NextReport(1500).reason, CR_MESSAGE_RECEIVED);
}

// The link's protocol time-outs run on a clock the test moves, so they take no real time.
class CommRutsClockTest : public CommRutsTest {
protected:
    // Waits (in real time) until the comm thread's next deadline is `ms` ahead on the clock.
    bool DeadlineIn(std::uint64_t ms) {
        const auto until = steady_clock::now() + milliseconds(3000);
        while (link->NextDeadline() != clock.TickMilliseconds() + ms) {
            if (steady_clock::now() > until) return false;
            std::this_thread::sleep_for(milliseconds(2));
        }
        return true;
    }

    FakeClock clock;
};

TEST_F(CommRutsClockTest, MessageIsDispatchedTwoSecondsAfterTheAckWithoutEot) {
    ASSERT_EQ(link->Open(), 0);
    peer.Send(HexBytes("10 02 41 10 03 52"));
    ASSERT_EQ(peer.ReadByte(1500), kAck);
    ASSERT_TRUE(DeadlineIn(2000));
    clock.Advance(1999);
    EXPECT_EQ(NextReport(100).reason, 0);
    clock.Advance(1);
    EXPECT_EQ(NextReport(1500).reason, CR_MESSAGE_RECEIVED);
    LinkMessage message{};
    ASSERT_TRUE(link->GetReceivedMessage(message));
    EXPECT_EQ(BytesHex(BytesOf(message)), "41");
    EXPECT_TRUE(BecomesIdle());
}

TEST_F(CommRutsClockTest, FrameThatStopsArrivingIsDroppedAfter250MsAndTheLinkSendsAgain) {
    ASSERT_EQ(link->Open(), 0);
    peer.Send(HexBytes("10 02 41 42"));
    ASSERT_TRUE(DeadlineIn(250));
    ASSERT_TRUE(link->SendMessage(MessageOf(HexBytes("43"))));
    EXPECT_TRUE(peer.Quiet(100)) << "nothing is sent while a frame is arriving";
    clock.Advance(250);
    Bytes frame;
    ASSERT_TRUE(peer.ReadFrame(frame, 1500));
    EXPECT_EQ(BytesHex(frame), "10 02 43 10 03 50");
    peer.Send({kAck});
    EXPECT_EQ(peer.ReadByte(1500), kEot);
}

// The frame ends in 53 where 41 ^ 10 ^ 03 gives 52. The refused copy must leave nothing behind:
// after the good one has been fetched, the message queue is empty.
TEST_F(CommRutsTest, WrongLrcIsNakedAndTheRetransmissionAccepted) {
    ASSERT_EQ(link->Open(), 0);
    peer.Send(HexBytes("10 02 41 10 03 53"));
    EXPECT_EQ(peer.ReadByte(1500), kNak);
    EXPECT_EQ(traces.Count("Wrong LRC "), 1);
    EXPECT_EQ(BytesHex(ReceiveWithEot(HexBytes("10 02 41 10 03 52"))), "41");
    LinkMessage extra{};
    EXPECT_FALSE(link->GetReceivedMessage(extra));
}

// The link treats the ACK as one that calls for an EOT, yet must not forget the frame it has
// already acknowledged: the message is still handed over, and only once.
TEST_F(CommRutsTest, AckInsteadOfTheEotStillDispatchesTheAcknowledgedFrame) {
    ASSERT_EQ(link->Open(), 0);
    peer.Send(HexBytes("10 02 41 10 03 52"));
    ASSERT_EQ(peer.ReadByte(1500), kAck);
    peer.Send({kAck});
    EXPECT_EQ(peer.ReadByte(1500), kEot);
    const Seen seen = NextReport(1500);
    EXPECT_EQ(seen.reason, CR_MESSAGE_RECEIVED);
    LinkMessage message{};
    ASSERT_TRUE(link->GetReceivedMessage(message));
    EXPECT_EQ(BytesHex(BytesOf(message)), "41");
    EXPECT_FALSE(link->GetReceivedMessage(message));
}

TEST_F(CommRutsTest, FrameIsAnsweredAtOnceWhateverFollowsIt) {
    ASSERT_EQ(link->Open(), 0);
    peer.Send(HexBytes("10 02 41 10 03 52 41"));
    EXPECT_EQ(peer.ReadByte(1500), kAck);
    peer.Send({kEot});
    EXPECT_EQ(NextReport(1500).reason, CR_MESSAGE_RECEIVED);
    LinkMessage message{};
    ASSERT_TRUE(link->GetReceivedMessage(message));
    EXPECT_EQ(BytesHex(BytesOf(message)), "41");
}

// The terminal missed our ACK and sends its frame again, the line breaking some copies on
// the way: the message is handed over once, with its own bytes, and every good copy is
// acknowledged.
TEST_F(CommRutsTest, RepeatedFrameIsHandedOverOnceWithItsOwnBytes) {
    const struct {
        const char* what;
        const char* broken;  // a copy the line broke, after the first, acknowledged one
        int answer;          // the link's answer to it: NAK, or -1 for none
        int waitMs;          // how long the terminal waits before the good copy
    } cases[] = {
        {"a copy with a byte changed (NAKed), then a good one", "10 02 4A 10 03 5A", kNak, 300},
        {"a copy broken off after a DLE, then a good one after 400 ms", "10 02 49 10 49", -1, 400},
        {"a copy without its first DLE, then a good one after the EOT wait", "02 49 10 03 5A", -1, 2200},
    };
    ASSERT_EQ(link->Open(), 0);
    for (const auto& c : cases) {
        peer.Send(HexBytes("10 02 49 10 03 5A"));
        ASSERT_EQ(peer.ReadByte(1500), kAck) << c.what;
        peer.Send(HexBytes(c.broken));
        EXPECT_EQ(peer.ReadByte(250), c.answer) << c.what;
        std::this_thread::sleep_for(milliseconds(c.waitMs));
        peer.Send(HexBytes("10 02 49 10 03 5A"));
        EXPECT_EQ(peer.ReadByte(1500), kAck) << c.what;
        peer.Send({kEot});
        int dispatched = 0;
        LinkMessage message{};
        for (Seen seen = NextReport(2500); seen.reason == CR_MESSAGE_RECEIVED; seen = NextReport(300)) {
            while (link->GetReceivedMessage(message)) {
                ++dispatched;
                EXPECT_EQ(BytesHex(BytesOf(message)), "49") << c.what;
            }
        }
        EXPECT_EQ(dispatched, 1) << c.what;
        EXPECT_TRUE(BecomesIdle()) << c.what;
        // The link sends again, and is answered.
        ASSERT_TRUE(link->SendMessage(MessageOf(HexBytes("41"))));
        EXPECT_EQ(peer.Read(6, 1500), HexBytes("10 02 41 10 03 52")) << c.what;
        peer.Send({kAck});
        EXPECT_EQ(peer.ReadByte(1500), kEot) << c.what;
        EXPECT_TRUE(BecomesIdle()) << c.what;
    }
}

// A successful send makes no report; the owner only hears of failures and received messages here.
// The quiet time of 1500 ms is longer than the roughly one second after which an unanswered frame
// would be repeated.
TEST_F(CommRutsTest, SentMessageIsFramedAndTheAckAnsweredWithEot) {
    ASSERT_EQ(link->Open(), 0);
    EXPECT_TRUE(link->SendMessage(MessageOf(HexBytes("41"))));
    Bytes frame;
    ASSERT_TRUE(peer.ReadFrame(frame, 1500));
    EXPECT_EQ(BytesHex(frame), "10 02 41 10 03 52");
    EXPECT_EQ(link->GetLastOperation(), LO_WAIT_ACK);
    peer.Send({kAck});
    EXPECT_EQ(peer.ReadByte(1500), kEot);
    EXPECT_TRUE(peer.Quiet(1500));  // no retransmission once acknowledged
    EXPECT_EQ(link->GetLastOperation(), LO_IDLE);
    EXPECT_EQ(NextReport(0).reason, 0);
}

// The body 10 41 grows to 10 10 41 on the line, so a DLE in the data cannot be taken for the start
// of the closing DLE ETX. The LRC counts that DLE once: 10 ^ 41 ^ 10 ^ 03 = 42.
TEST_F(CommRutsTest, DleBytesAreDoubledInTheFrame) {
    ASSERT_EQ(link->Open(), 0);
    EXPECT_TRUE(link->SendMessage(MessageOf(HexBytes("10 41"))));
    Bytes frame;
    ASSERT_TRUE(peer.ReadFrame(frame, 1500));
    EXPECT_EQ(BytesHex(frame), "10 02 10 10 41 10 03 42");
    peer.Send({kAck});
    EXPECT_EQ(peer.ReadByte(1500), kEot);
}

// The code is the error expected in the single report once the link has given up.
struct RetryCase {
    const char* what;
    int naks;  // answers before silence; 4 means every write is answered with NAK
    std::int32_t code;
};

TEST_F(CommRutsClockTest, FrameIsWrittenAtMostFourTimes) {
    const RetryCase cases[] = {
        {"four NAKs", 4, COMM_ERR_NAK_LIMIT},
        {"three NAKs then silence", 3, COMM_ERR_NO_ANSWER},
    };
    ASSERT_EQ(link->Open(), 0);
    for (const RetryCase& c : cases) {
        ASSERT_TRUE(link->SendMessage(MessageOf(HexBytes("51 31"))));
        Bytes frame;
        for (int writes = 1; writes <= 4; ++writes) {
            ASSERT_TRUE(peer.ReadFrame(frame, 1500)) << c.what << ", write " << writes;
            EXPECT_EQ(BytesHex(frame), "10 02 51 31 10 03 73") << c.what;
            if (writes <= c.naks) {
                peer.Send({kNak});
            } else {
                ASSERT_TRUE(DeadlineIn(1100)) << c.what;
                clock.Advance(1100);
            }
        }
        EXPECT_TRUE(peer.Quiet(100)) << c.what;
        const Seen seen = NextReport(1500);
        EXPECT_EQ(seen.reason, CR_ERROR) << c.what;
        EXPECT_EQ(seen.dwError, c.code) << c.what;
        EXPECT_EQ(NextReport(0).reason, 0) << c.what;  // reported once
        EXPECT_EQ(std::strncmp(link->errorText, c.code == COMM_ERR_NAK_LIMIT ? "00002017 Send LRC feil" : "00002009 Ikke svar",
                               c.code == COMM_ERR_NAK_LIMIT ? 22 : 18),
                  0)
            << link->errorText;
    }
}

TEST_F(CommRutsTest, AckTimeOutOfARetransmissionStartsOnlyWhenItHasLeftThePort) {
    ASSERT_EQ(link->Open(), 0);
    Bytes body(300, 0x41);
    ASSERT_TRUE(link->SendMessage(MessageOf(body)));
    Bytes first;
    ASSERT_TRUE(peer.ReadFrame(first, 1500));
    // The retransmission takes longer to leave the port than the ACK time-out, as a long
    // frame does on a slow line: the device refuses bytes for a while.
    sys::FailCall(sys::Call::Write, 2, EAGAIN, true);
    // The fault is armed before this NAK so that it already holds when the retransmission is
    // written. The 1600 ms that follow exceed the ACK time-out, so a timer started at the write
    // call instead of at the end of sending would queue another copy.
    peer.Send({kNak});
    std::this_thread::sleep_for(milliseconds(1600));
    sys::ResetFaults();
    Bytes again;
    ASSERT_TRUE(peer.ReadFrame(again, 3000));
    EXPECT_EQ(again, first);
    // Written once: no second copy follows on the line.
    EXPECT_TRUE(peer.Quiet(300));
    peer.Send({kAck});
    EXPECT_EQ(peer.ReadByte(1500), kEot);
    // The one trace belongs to the resend caused by the NAK; a second would mean that the time-out
    // had fired while the bytes were still waiting.
    EXPECT_EQ(traces.Count(" no ACK received: Resend of message"), 1);
}

TEST_F(CommRutsTest, FrameQueuedBehindAnEotGoesOutOnceOnASlowLine) {
    // At 9600 baud with a start bit, eight data bits, parity and one stop bit, a byte takes 11
    // bits. The 1005 bytes of the longer frame need 1005 * 11 / 9600, about 1.15 seconds, which is
    // why the device is held back for 1300 ms there.
    const struct {
        const char* what;
        std::size_t body;
        int slowMs;  // how long the device refuses the frame's bytes
    } cases[] = {
        {"300 bytes queued while the first frame waits for its ACK", 300, 1600},
        {"over 960 bytes, as long as it takes at 9600 baud", 1000, 1300},
    };
    ASSERT_EQ(link->Open(), 0);
    for (const auto& c : cases) {
        ASSERT_TRUE(link->SendMessage(MessageOf(HexBytes("41"))));
        Bytes first;
        ASSERT_TRUE(peer.ReadFrame(first, 1500)) << c.what;
        ASSERT_TRUE(link->SendMessage(MessageOf(Bytes(c.body, 0x42))));
        // The traces pile up over both cases, so the number of resends is compared with its value
        // at this point instead of with 0.
        const int resends = traces.Count(" no ACK received: Resend of message");
        // The line stalls as the ACK comes (the first write is the wake-up of the port's
        // driver), so the EOT and the frame both wait in the port; then the EOT gets through
        // while the frame stays slow to leave.
        sys::FailCall(sys::Call::Write, 2, EAGAIN, true);
        peer.Send({kAck});
        std::this_thread::sleep_for(milliseconds(300));
        sys::FailCall(sys::Call::Write, 2, EAGAIN, true);
        EXPECT_EQ(peer.ReadByte(1500), kEot) << c.what;
        std::this_thread::sleep_for(milliseconds(c.slowMs));
        sys::ResetFaults();
        Bytes second;
        ASSERT_TRUE(peer.ReadFrame(second, 3000)) << c.what;
        // The body contains no DLE and is not lengthened by doubling: DLE STX, DLE ETX and the LRC
        // add 5 bytes, giving 305 and 1005.
        EXPECT_EQ(second.size(), c.body + 5) << c.what;
        // One copy only: nothing more follows until the ACK.
        EXPECT_TRUE(peer.Quiet(400)) << c.what;
        peer.Send({kAck});
        EXPECT_EQ(peer.ReadByte(1500), kEot) << c.what;
        EXPECT_EQ(traces.Count(" no ACK received: Resend of message"), resends) << c.what;
        EXPECT_EQ(traces.Count("frame write ended after"), 0) << c.what;
        EXPECT_TRUE(BecomesIdle()) << c.what;
    }
}

TEST_F(CommRutsClockTest, SilenceAfterEveryWriteRetransmitsAfterTheAckTimeOutThenReports2009) {
    ASSERT_EQ(link->Open(), 0);
    ASSERT_TRUE(link->SendMessage(MessageOf(HexBytes("41"))));
    Bytes frame;
    for (int write = 1; write <= 4; ++write) {
        ASSERT_TRUE(peer.ReadFrame(frame, 1500)) << write;
        EXPECT_EQ(BytesHex(frame), "10 02 41 10 03 52") << write;
        // The 1100 ms count from the moment the frame has left the port.
        ASSERT_TRUE(DeadlineIn(1100)) << write;
        clock.Advance(1099);
        EXPECT_TRUE(peer.Quiet(50)) << write;
        clock.Advance(1);
    }
    const Seen seen = NextReport(1500);
    EXPECT_EQ(seen.reason, CR_ERROR);
    EXPECT_EQ(seen.dwError, COMM_ERR_NO_ANSWER);
    EXPECT_TRUE(peer.Quiet(50)) << "four writes at most";
    EXPECT_STREQ(link->errorText, "00002009 Ikke svar fra terminalen, retransmittert maks antall ganger.");
    // The link is idle again, and a late ACK is still answered with EOT.
    EXPECT_TRUE(BecomesIdle());
    peer.Send({kAck});
    EXPECT_EQ(peer.ReadByte(1500), kEot);
}

// On the fake clock no time-out passes by itself, so the frame that goes out at the EOT goes
// out because of it.
TEST_F(CommRutsClockTest, MessageQueuedWhileReceivingGoesOutRightAfterTheDispatch) {
    ASSERT_EQ(link->Open(), 0);
    peer.Send(HexBytes("10 02 41 10 03 52"));
    ASSERT_EQ(peer.ReadByte(1500), kAck);
    ASSERT_EQ(link->GetLastOperation(), LO_WAIT_EOT);
    // SendMessage waits up to 200 ms for an idle link, then queues the frame anyway.
    EXPECT_TRUE(link->SendMessage(MessageOf(HexBytes("42"))));
    EXPECT_EQ(traces.Count("Collision detected. Ignored for now"), 1);
    EXPECT_TRUE(peer.Quiet(200));
    peer.Send({kEot});
    Bytes frame;
    ASSERT_TRUE(peer.ReadFrame(frame, 5000));
    EXPECT_EQ(BytesHex(frame), "10 02 42 10 03 51");
    EXPECT_GE(traces.Count("delaying send of message"), 1);
    EXPECT_EQ(NextReport(1000).reason, CR_MESSAGE_RECEIVED);
    peer.Send({kAck});
    EXPECT_EQ(peer.ReadByte(1500), kEot);
}

TEST_F(CommRutsTest, CloseOfARunningLinkReportsNothing) {
    ASSERT_EQ(link->Open(), 0);
    link->Close();
    EXPECT_EQ(NextReport(0).reason, 0);
    ProcessCounts after;
    // Only the threads are compared, because the closed link object still exists and its
    // descriptors are left to the check in TearDown.
    CountsBackTo({baseline.threads, kAnyCount}, after);
    EXPECT_EQ(after.threads, baseline.threads);
    // The device is free again.
    CCommRuts second(&report, 1);
    EXPECT_EQ(second.Open(), 0);
}

TEST_F(CommRutsTest, CloseLetsAFrameQueuedBeforeItFinishItsHandshake) {
    ASSERT_EQ(link->Open(), 0);
    ASSERT_TRUE(link->SendMessage(MessageOf(HexBytes("5B 30 30 5D"))));
    // Close blocks until the handshake has ended, so it runs on its own thread while this one
    // plays the terminal. Without that the ACK could never be sent.
    std::thread closer([&] { link->Close(); });
    Bytes frame;
    EXPECT_TRUE(peer.ReadFrame(frame, 1500));
    EXPECT_EQ(BytesHex(frame), "10 02 5b 30 30 5d 10 03 15");
    // The terminal takes its time with the ACK: the link holds the port open for it.
    std::this_thread::sleep_for(milliseconds(300));
    peer.Send({kAck});
    EXPECT_EQ(peer.ReadByte(1500), kEot);
    closer.join();
    EXPECT_EQ(NextReport(0).reason, 0);
}

TEST_F(CommRutsTest, CloseWaitsForTheEotOfTheLastFrameButNotForever) {
    ASSERT_EQ(link->Open(), 0);
    const Bytes frame = HexBytes("10 02 41 10 03 52");
    peer.Send(frame);
    ASSERT_EQ(peer.ReadByte(1500), kAck);
    // The terminal never sends its EOT and keeps repeating the frame instead.
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        link->Close();
        closed = true;
    });
    const auto started = steady_clock::now();
    int acks = 0;
    // The loop repeats the frame until Close has returned; the 8000 ms bound ends the sending if
    // it does not. Sleeping until a fixed point after each send keeps a pace of about 300 ms even
    // when the ACK comes early.
    while (!closed && ElapsedMs(started) < 8000) {
        const auto sent = steady_clock::now();
        peer.Send(frame);
        if (peer.ReadByte(300) == kAck) ++acks;
        std::this_thread::sleep_until(sent + milliseconds(300));
    }
    closer.join();
    const long closeMs = ElapsedMs(started);
    EXPECT_GE(acks, 2) << "the repetitions are answered while the link closes";
    // The extra 1500 ms allow for the link's own waits and a loaded machine on top of the drain
    // time.
    EXPECT_LE(closeMs, static_cast<long>(CCommRuts::kCloseDrainMs) + 1500);
    // Acknowledged once to the controller, whatever the repetitions; no 2026.
    const Seen seen = NextReport(0);
    EXPECT_EQ(seen.reason, CR_MESSAGE_RECEIVED);
    EXPECT_EQ(NextReport(0).reason, 0);
    LinkMessage message{};
    ASSERT_TRUE(link->GetReceivedMessage(message));
    EXPECT_EQ(BytesHex(BytesOf(message)), "41");
    EXPECT_FALSE(link->GetReceivedMessage(message));
}

// COM3 is a valid number with a path behind it, so the failure comes from the missing device. The
// same code is both returned and reported.
TEST_F(CommRutsTest, MissingDeviceFailsWith2003AndItsErrorText) {
    WriteSettings("[TERMINAL]\nComPort=3\n");
    EXPECT_EQ(link->Open(), COMM_ERR_NO_SUCH_PORT);
    const Seen seen = NextReport(0);
    EXPECT_EQ(seen.reason, CR_ERROR);
    EXPECT_EQ(seen.dwError, COMM_ERR_NO_SUCH_PORT);
    EXPECT_STREQ(link->errorText, "00002003 Create file COM3 failed");
}

TEST_F(CommRutsTest, ComPortOutsideOneToFifteenFailsWith2000) {
    // 16 and 0 lie directly outside the range on either side. A new link for each value keeps the
    // error text of one case from passing for that of the next.
    for (const char* port : {"16", "0", "-1"}) {
        WriteSettings(std::string("[TERMINAL]\nComPort=") + port + "\n");
        CCommRuts other(&report, 1);
        EXPECT_EQ(other.Open(), COMM_ERR_OPEN_FAILED) << port;
        const Seen seen = NextReport(0);
        EXPECT_EQ(seen.reason, CR_ERROR) << port;
        EXPECT_EQ(seen.dwError, COMM_ERR_OPEN_FAILED) << port;
        EXPECT_NE(std::strstr(other.errorText, "Create file COM"), nullptr) << port;
    }
}

// At most 20000 microseconds in two seconds, 1 percent of one processor, are allowed. The test
// thread sleeps in between, so a polling loop in the link or its driver would show up here.
TEST_F(CommRutsTest, IdleOpenLinkUsesNoCpu) {
    ASSERT_EQ(link->Open(), 0);
    std::this_thread::sleep_for(milliseconds(100));
    const long before = CpuMicroseconds();
    std::this_thread::sleep_for(milliseconds(2000));
    EXPECT_LT(CpuMicroseconds() - before, 20000);
    // Threads of the link and of its port driver.
    EXPECT_EQ(ThreadCount(), baseline.threads + 2);
}

TEST_F(CommRutsTest, OverlongInputIsDiscardedAndTheLinkKeepsWorking) {
    ASSERT_EQ(link->Open(), 0);
    // A body of doubled DLEs that never ends, longer than any message, sent at a pace the
    // driver's queue keeps up with.
    peer.Send(HexBytes("10 02"));
    for (int chunk = 0; chunk < 84; ++chunk) {
        peer.Send(Bytes(100, 0x10));
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_TRUE(WaitForTrace("error in protocol", 8000));
    EXPECT_TRUE(peer.Quiet(300));
    ASSERT_TRUE(SendUntilAcknowledged(HexBytes("10 02 41 10 03 52"), 3));
    peer.Send({kEot});
    EXPECT_EQ(NextReport(1500).reason, CR_MESSAGE_RECEIVED);
}

TEST_F(CommRutsClockTest, NoiseFloodWithoutAFrameLeavesTheLinkWorking) {
    ASSERT_EQ(link->Open(), 0);
    Bytes noise;
    for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<std::uint8_t>((i * 37 + 11) % 251));
    peer.Send(noise);
    // Whatever the link answered to the noise (an EOT to each ACK in it), it settles and
    // then takes a frame at its first sending.
    while (!peer.Quiet(1000)) {
    }
    peer.Send(HexBytes("10 02 41 10 03 52"));
    EXPECT_EQ(peer.ReadByte(5000), kAck);
    peer.Send({kEot});
    const Seen seen = NextReport(5000);
    EXPECT_EQ(seen.reason, CR_MESSAGE_RECEIVED);
}

TEST_F(CommRutsTest, MessageTooLongForAFrameIsRefused) {
    ASSERT_EQ(link->Open(), 0);
    LinkMessage largest{};
    // Doubling and framing give 2 * 2045 + 5 = 4095 bytes. One byte more in the body makes 4097,
    // and that message is refused below.
    largest.length = 2045;
    std::memset(largest.data, 0x10, 2045);  // every byte doubled: 4095 bytes of frame
    EXPECT_TRUE(link->SendMessage(largest));
    Bytes frame;
    ASSERT_TRUE(peer.ReadFrame(frame, 3000));
    EXPECT_EQ(frame.size(), 4095u);
    peer.Send({kAck});
    EXPECT_EQ(peer.ReadByte(1500), kEot);

    LinkMessage tooLong{};
    tooLong.length = 2046;
    std::memset(tooLong.data, 0x10, 2046);
    EXPECT_FALSE(link->SendMessage(tooLong));
    LinkMessage invalid{};
    // The data stays zero and needs no doubling, so here the refusal rests on the length alone.
    invalid.length = 5000;
    EXPECT_FALSE(link->SendMessage(invalid));
    EXPECT_TRUE(peer.Quiet(300));
    EXPECT_GE(traces.Count("CCommRuts::BuildFrame()"), 2);
}

// The message accepted before Open is kept, and it goes out ahead of the one sent afterwards: the
// first frame on the line carries 41.
TEST_F(CommRutsTest, SendBeforeOpenIsTracedAndQueued) {
    EXPECT_TRUE(link->SendMessage(MessageOf(HexBytes("41"))));
    EXPECT_EQ(traces.Count("ERROR comport not opened!"), 1);
    ASSERT_EQ(link->Open(), 0);
    EXPECT_TRUE(link->SendMessage(MessageOf(HexBytes("42"))));
    Bytes frame;
    ASSERT_TRUE(peer.ReadFrame(frame, 1500));
    EXPECT_EQ(BytesHex(frame), "10 02 41 10 03 52");
}

// With no [TERMINAL] section the port falls back to COM1, and the speed comes from the report's
// baudRate set in SetUp.
TEST_F(CommRutsTest, PortWithoutAComPortSettingIsComOneAtTheReportedBaudRate) {
    WriteSettings("");
    ASSERT_EQ(link->Open(), 0);
    EXPECT_EQ(traces.Count("msg: baud=9600 parity=e data=8 stop=1"), 1);
    EXPECT_STREQ(link->errorText, "No error\n");
    EXPECT_EQ(NextReport(0).reason, 0);
}

// Describes one step of Open that fails. The value sys::Call::Count stands for no injected fault,
// and reported tells whether Open also posts a report besides returning its error code.
struct OpenFailureCase {
    const char* what;
    sys::Call call;
    int error;
    std::int32_t baudRate;
    bool reported;
    const char* errorText;
};

TEST_F(CommRutsTest, PortThatCannotBeSetUpFailsWith2000) {
    // The digits in the texts are Windows error codes, not errno values: EACCES shows as 5, access
    // denied, EIO as 31 and the unusable baud rate of 0 as 87. The return value is the same in the
    // three cases; only the refused open is also reported.
    const OpenFailureCase cases[] = {
        {"open refused", sys::Call::Open, EACCES, 9600, true, "00000005 Create file COM1 failed"},
        {"line settings refused", sys::Call::TcSetAttr, EIO, 9600, false, "00000031 SetCommState failed in CommHandler()"},
        {"no baud rate", sys::Call::Count, 0, 0, false, "00000087 BuildCommDCB failed in CommHandler()"},
    };
    for (const OpenFailureCase& c : cases) {
        report.baudRate = c.baudRate;
        CCommRuts other(&report, 1);
        if (c.call != sys::Call::Count) sys::FailCall(c.call, 1, c.error);
        EXPECT_EQ(other.Open(), COMM_ERR_OPEN_FAILED) << c.what;
        sys::ResetFaults();
        const Seen seen = NextReport(0);
        EXPECT_EQ(seen.reason, c.reported ? CR_ERROR : 0) << c.what;
        if (c.reported) {
            EXPECT_EQ(seen.dwError, COMM_ERR_OPEN_FAILED) << c.what;
        }
        EXPECT_STREQ(other.errorText, c.errorText) << c.what;
    }
    // Every failed set-up closed its port again.
    EXPECT_EQ(DescriptorCount(), baseline.descriptors);
    // The last case left a baud rate of 0, with which this link could not be opened either.
    report.baudRate = 9600;
    EXPECT_EQ(link->Open(), 0);
}

TEST_F(CommRutsTest, WritesToAHungUpLineStillEndIn2009) {
    ASSERT_EQ(link->Open(), 0);
    peer.HangUp();
    std::this_thread::sleep_for(milliseconds(200));
    const auto sent = steady_clock::now();
    ASSERT_TRUE(link->SendMessage(MessageOf(HexBytes("41"))));
    const Seen seen = NextReport(8000);
    EXPECT_EQ(seen.reason, CR_ERROR);
    EXPECT_EQ(seen.dwError, COMM_ERR_NO_ANSWER);
    // Four writes each wait at least one second for an ACK, and three of them are resends. The
    // 8000 ms limit above leaves room for four time-outs of up to 1600 ms.
    EXPECT_GE(ElapsedMs(sent), 4 * 1000);
    EXPECT_EQ(traces.Count(" no ACK received: Resend of message"), 3);
    EXPECT_TRUE(BecomesIdle());
    // They were open when SetUp took the baseline, so without this the comparison in TearDown
    // would find two too few.
    baseline.descriptors -= 2;  // the peer's descriptors went early
}

TEST_F(CommRutsTest, MessagesBeyondTheQueueWaitAndFollowInOrderAsTheControllerTakes) {
    ASSERT_EQ(link->Open(), 0);
    constexpr int kSent = CCommRuts::QUEUE_CAPACITY + 3;
    int reports = 0;
    for (int i = 0; i < kSent; ++i) {
        const Bytes body{static_cast<std::uint8_t>(0x41 + i)};
        Bytes frame(body.size() + 5);
        frame.resize(SerialFrameEncoder::Encode(body.data(), body.size(), frame.data(), frame.size()));
        peer.Send(frame);
        ASSERT_EQ(peer.ReadByte(1500), kAck) << i;
        peer.Send({kEot});
        if (NextReport(i < CCommRuts::QUEUE_CAPACITY ? 1500 : 100).reason == CR_MESSAGE_RECEIVED) ++reports;
    }
    // The queue holds ten; the rest wait in the link, not lost.
    EXPECT_EQ(reports, CCommRuts::QUEUE_CAPACITY);
    std::string taken;
    LinkMessage message{};
    for (int i = 0; i < kSent; ++i) {
        if (!link->GetReceivedMessage(message)) {
            ASSERT_EQ(NextReport(1500).reason, CR_MESSAGE_RECEIVED) << i;
            ASSERT_TRUE(link->GetReceivedMessage(message)) << i;
        }
        taken += BytesHex(BytesOf(message)) + " ";
    }
    EXPECT_EQ(taken, "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d ");
    EXPECT_FALSE(link->GetReceivedMessage(message));
}
