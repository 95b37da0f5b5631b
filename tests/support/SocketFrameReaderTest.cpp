/*
 * Exercises the reading of length-prefixed frames over a loopback TCP connection. The fixture
 * connects one client socket to a LoopbackServer, the server side sends raw bytes, and a test
 * reads them back with ReadFrameLength and then ReadFrameBody. The body call must follow with the
 * length the first call returned, because the two are tied together only by the position in the
 * stream. Transfer limits and call counts in platform::sys are shared by the tests, so the fixture
 * resets them before and after each one.
 */
#include "support/SocketFrameReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/FakeClock.h"
#include "common/LoopbackServer.h"
#include "common/TcpResources.h"
#include "platform/posix/Syscall.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 90.9 ms counts as 90. A steady clock keeps a change of the
// system time out of the measured waits.
long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Takes exactly length bytes, so a zero byte in a body is kept and no terminator is needed.
std::string Bytes(const LinkMessage& message) {
    return std::string(reinterpret_cast<const char*>(message.data), static_cast<std::size_t>(message.length));
}

class SocketFrameReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::sys::ResetFaults();
        // Taken before WSAStartup and the client socket, so both fall inside the span that
        // ExpectBack compares at the end of TearDown.
        before = TcpResources::Take();
        platform::WSADATA data;
        ASSERT_EQ(platform::WSAStartup(platform::MAKEWORD(1, 1), &data), 0);
        const platform::SOCKET s = platform::socket(AF_INET, platform::SOCK_STREAM, platform::IPPROTO_TCP);
        platform::sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = platform::htons(server.Port());
        to.sin_addr.s_addr = platform::inet_addr("127.0.0.1");
        ASSERT_EQ(platform::connect(s, reinterpret_cast<const platform::sockaddr*>(&to), sizeof to), 0);
        socket = s;
        ASSERT_TRUE(server.Accept());
    }
    void TearDown() override {
        // The exchange takes the handle out in one step and leaves INVALID_SOCKET, so a test that
        // has already closed its socket does not get it closed a second time here.
        const platform::SOCKET open = socket.exchange(platform::INVALID_SOCKET);
        if (open != platform::INVALID_SOCKET) platform::closesocket(open);
        platform::WSACleanup();
        platform::sys::ResetFaults();
        before.ExpectBack(server);
    }

    LoopbackServer server;
    std::atomic<platform::SOCKET> socket{platform::INVALID_SOCKET};
    // Built before SetUp connects, so it is given the address of the atomic and not a handle. The
    // handle stored later, and its removal in a test, are seen through that address.
    SocketFrameSource source{&socket};
    TcpResources before;
};

TEST(SocketWaitTest, MillisecondsBecomeSecondsAndMicrosecondsBelowOneSecond) {
    struct Case {
        int milliseconds;
        long seconds;
        long microseconds;
    } cases[] = {{1, 0, 1000}, {100, 0, 100000}, {999, 0, 999000}, {1000, 1, 0}, {1500, 1, 500000}, {60000, 60, 0}};
    for (const Case& c : cases) {
        const platform::timeval wait = SocketWait(c.milliseconds);
        EXPECT_EQ(wait.tv_sec, c.seconds) << c.milliseconds;
        EXPECT_EQ(wait.tv_usec, c.microseconds) << c.milliseconds;
    }
}

TEST_F(SocketFrameReaderTest, AFrameIsReadAsItsLengthAndItsBytes) {
    // The length comes first in two bytes, high byte first: 00 05 announces the five letters, and
    // the closing 00 00 is a whole frame with no body.
    ASSERT_TRUE(server.Send(HexBytes("00 05 41 42 43 44 45 00 00")));
    const SocketFrameWaits waits{0, 100};
    const SocketLengthResult length = ReadFrameLength(source, waits);
    ASSERT_EQ(length.result, SocketByteResult::Ok);
    EXPECT_EQ(length.failedByte, -1);
    ASSERT_EQ(length.length, 5);
    LinkMessage message{};
    ASSERT_EQ(ReadFrameBody(source, waits, length.length, message), SocketByteResult::Ok);
    EXPECT_EQ(Bytes(message), "ABCDE");

    const SocketLengthResult empty = ReadFrameLength(source, waits);
    ASSERT_EQ(empty.result, SocketByteResult::Ok);
    EXPECT_EQ(empty.length, 0);
    // The message still holds ABCDE here, so an empty body has to set its length back to 0 and not
    // just return.
    ASSERT_EQ(ReadFrameBody(source, waits, 0, message), SocketByteResult::Ok);
    EXPECT_EQ(message.length, 0);
}

// A frame whose bytes are all there costs one receive for the length and one for the body,
// and neither takes a byte of the frame behind it.
TEST_F(SocketFrameReaderTest, AFrameThatHasArrivedIsReadInTwoReceivesAndNoBytePastIt) {
    ASSERT_TRUE(server.Send(HexBytes("00 05 41 42 43 44 45 00 01 46")));
    const SocketFrameWaits waits{0, 100};
    // CallCount keeps adding up, so only the difference counts. This local hides the fixture's
    // snapshot of the same name inside the test.
    const long before = platform::sys::CallCount(platform::sys::Call::Recv);
    const SocketLengthResult length = ReadFrameLength(source, waits);
    ASSERT_EQ(length.length, 5);
    LinkMessage message{};
    ASSERT_EQ(ReadFrameBody(source, waits, length.length, message), SocketByteResult::Ok);
    EXPECT_EQ(Bytes(message), "ABCDE");
    EXPECT_EQ(platform::sys::CallCount(platform::sys::Call::Recv) - before, 2);

    const SocketLengthResult next = ReadFrameLength(source, waits);
    ASSERT_EQ(next.length, 1);
    ASSERT_EQ(ReadFrameBody(source, waits, next.length, message), SocketByteResult::Ok);
    EXPECT_EQ(Bytes(message), "F");
}

// However the bytes are cut on their way in, even between the two length bytes, each frame
// is joined whole and the next one starts where it ended.
TEST_F(SocketFrameReaderTest, FramesArrivingInPiecesOfAnySizeAreJoinedWhole) {
    const std::string body(300, 'x');
    // 0x012C is 1 * 256 + 44 = 300, so both length bytes matter. Read in the wrong order they
    // would give 11265.
    std::string frames = HexBytes("01 2C") + body + HexBytes("00 03 41 42 43");
    // The limit caps each receive: at 1 even the two length bytes come separately, at 7 the body
    // needs at least 43 receives, and 4096 exceeds the 307 bytes sent.
    for (std::size_t piece : {1, 2, 3, 7, 4096}) {
        platform::sys::LimitTransfer(platform::sys::Call::Recv, piece);
        ASSERT_TRUE(server.Send(frames));
        const SocketFrameWaits waits{0, 1000};
        LinkMessage message{};
        for (const std::string& expected : {body, std::string("ABC")}) {
            const SocketLengthResult length = ReadFrameLength(source, waits);
            ASSERT_EQ(length.result, SocketByteResult::Ok) << piece;
            ASSERT_EQ(length.length, static_cast<int>(expected.size())) << piece;
            ASSERT_EQ(ReadFrameBody(source, waits, length.length, message), SocketByteResult::Ok) << piece;
            EXPECT_EQ(Bytes(message), expected) << piece;
        }
        platform::sys::ResetFaults();
    }
}

// The wait is for each further byte, not for the frame: a body that stops after some pieces
// times out with what came, and a stalled second length byte is named as the second.
TEST_F(SocketFrameReaderTest, AStallAfterSomePiecesTimesOutWithThePiecesRead) {
    platform::sys::LimitTransfer(platform::sys::Call::Recv, 1);
    ASSERT_TRUE(server.Send(HexBytes("00 05 41 42 43")));
    const SocketFrameWaits waits{0, 100};
    const SocketLengthResult length = ReadFrameLength(source, waits);
    ASSERT_EQ(length.length, 5);
    LinkMessage message{};
    const auto start = Clock::now();
    EXPECT_EQ(ReadFrameBody(source, waits, length.length, message), SocketByteResult::Timeout);
    // Ten milliseconds less than the wait leaves room for timer granularity and for the fraction
    // MillisecondsSince drops.
    EXPECT_GE(MillisecondsSince(start), 90);
    EXPECT_EQ(Bytes(message), "ABC");
}

TEST_F(SocketFrameReaderTest, ABodyCutShortTimesOutWithTheBytesReadSoFar) {
    ASSERT_TRUE(server.Send(HexBytes("00 05 41 42")));
    const SocketFrameWaits waits{0, 100};
    const SocketLengthResult length = ReadFrameLength(source, waits);
    ASSERT_EQ(length.length, 5);
    LinkMessage message{};
    const auto start = Clock::now();
    EXPECT_EQ(ReadFrameBody(source, waits, length.length, message), SocketByteResult::Timeout);
    EXPECT_GE(MillisecondsSince(start), 90);
    EXPECT_EQ(Bytes(message), "AB");
}

TEST_F(SocketFrameReaderTest, AMissingSecondLengthByteIsReportedAsTheSecond) {
    ASSERT_TRUE(server.Send(HexBytes("00")));
    const SocketLengthResult length = ReadFrameLength(source, SocketFrameWaits{0, 100});
    EXPECT_EQ(length.result, SocketByteResult::Timeout);
    // The index counts from zero, so 1 is the second byte. A complete length gives -1 instead.
    EXPECT_EQ(length.failedByte, 1);
}

TEST_F(SocketFrameReaderTest, AClosedConnectionOrAClosedSocketFails) {
    server.CloseClient();
    EXPECT_EQ(ReadFrameLength(source, SocketFrameWaits{0, 100}).result, SocketByteResult::Failed);
    // The handle leaves the atomic before it is closed, so the reader finds INVALID_SOCKET and not
    // a number the system may hand out again.
    platform::closesocket(socket.exchange(platform::INVALID_SOCKET));
    unsigned char byte = 0;
    EXPECT_EQ(ReadSocketByte(source, 100, 0, byte), SocketByteResult::Failed);
}

// The deadline bounds a wait that the per-byte time-out leaves open, and a byte is not
// awaited at all once it has passed.
TEST_F(SocketFrameReaderTest, TheDeadlineEndsEveryWaitWhateverThePerByteTimeOut) {
    const auto start = Clock::now();
    unsigned char byte = 0;
    // A per-byte time-out of 0 sets no limit of its own, so only the deadline 150 ms ahead can end
    // this wait.
    EXPECT_EQ(ReadSocketByte(source, 0, platform::GetTickCount64() + 150, byte), SocketByteResult::Timeout);
    EXPECT_GE(MillisecondsSince(start), 140);
    EXPECT_LT(MillisecondsSince(start), 2000);

    FakeClock clock;
    const std::uint64_t deadline = platform::GetTickCount64() + 100;
    // This puts the time exactly on the deadline, which already counts as passed: the byte sent
    // next is refused although it can be read.
    clock.Advance(100);
    ASSERT_TRUE(server.Send(HexBytes("41")));
    EXPECT_EQ(ReadSocketByte(source, 0, deadline, byte), SocketByteResult::Timeout) << "past the deadline";
    clock.Advance(1);
    // The refused read took nothing from the socket, so the same byte is still there once a
    // deadline of 0 lifts the limit.
    EXPECT_EQ(ReadSocketByte(source, 0, 0, byte), SocketByteResult::Ok) << "without a deadline the byte is read";
    EXPECT_EQ(byte, 'A');
}

}  // namespace
