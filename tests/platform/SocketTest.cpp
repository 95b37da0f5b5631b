/*
 * Exercises the socket layer against real connections on the loopback address, plus its address
 * conversion, start-up counting and error mapping. Tests that open sockets run in a fixture which
 * clears injected faults and notes the open descriptors and sockets, then expects both counts
 * unchanged at the end, so a test must close whatever it opens. The usual path is a local server,
 * a client socket connected to its port, an accept on the server, and then the calls under test.
 * Waits ended from another thread are started on a helper thread, closed from the test's thread,
 * and judged after the join.
 */
#include "platform/Socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/LoopbackServer.h"
#include "common/LoopbackStallingListener.h"
#include "common/ProcessCounts.h"
#include "platform/posix/Syscall.h"

// Inside the namespace, the component's socket names hide the system's of the same name.
namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions of a millisecond, so 99.9 ms counts as 99; lower bounds in the tests
// leave room for that.
long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    return to;
}

int ConnectTo(SOCKET s, std::uint16_t port) {
    sockaddr_in to = Loopback(port);
    return connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The membership is read after the call, so `isSet` reports what select left in the set, not what
// was put in. A null `wait` waits without limit, and the caller must then be sure that something
// ends the wait.
int SelectRead(SOCKET s, const timeval* wait, bool* isSet = nullptr) {
    platform::fd_set set;
    FdZero(&set);
    FdSet(s, &set);
    int ready = select(0, &set, nullptr, nullptr, wait);
    if (isSet != nullptr) *isSet = FdIsSet(s, &set);
    return ready;
}

// Listing the directory needs a descriptor of its own, which shows up in the result. Comparing the
// sizes of two listings cancels it out, as each holds one such entry.
std::set<int> OpenDescriptors() {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        fds.insert(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

// Servers and other locals of a test body are destroyed before TearDown runs, so what they held no
// longer counts there. Faults are cleared at both ends so that one left armed by a failed test
// cannot reach the next.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        sys::ResetFaults();
        descriptors = DescriptorCount();
        sockets = OpenSocketCount();
    }
    void TearDown() override {
        sys::ResetFaults();
        EXPECT_EQ(OpenSocketCount(), sockets);
        EXPECT_EQ(DescriptorCount(), descriptors);
    }
    int descriptors = 0;
    int sockets = 0;
};

}  // namespace

TEST(SocketAddressTest, InetAddrTakesOnlyFourDecimalPartsAndRefusesTheBroadcastText) {
    struct Case {
        const char* text;
        bool valid;
        unsigned char bytes[4];
    } cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"10.20.30.40", true, {10, 20, 30, 40}},
        {"255.255.255.254", true, {255, 255, 255, 254}},
        {"255.255.255.255", false, {}},
        {"256.1.1.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1..3.4", false, {}},
        {"1.2.3.4 ", false, {}},
        {" 1.2.3.4", false, {}},
        {"1234.1.1.1", false, {}},
        {"1.2.3.-4", false, {}},
        {"localhost", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        std::uint32_t address = inet_addr(c.text);
        if (!c.valid) {
            EXPECT_EQ(address, INADDR_NONE) << c.text;
            continue;
        }
        // Comparing the bytes in memory order checks network order without depending on the byte
        // order of the machine.
        unsigned char bytes[4];
        std::memcpy(bytes, &address, sizeof bytes);
        EXPECT_EQ(std::memcmp(bytes, c.bytes, 4), 0) << c.text;
    }
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

TEST(SocketAddressTest, HtonsPutsTheHighByteFirst) {
    // On a little-endian machine 0x1770 lies in memory as 70 17; after the conversion it must lie
    // as 17 70.
    WORD port = htons(0x1770);
    unsigned char bytes[2];
    std::memcpy(bytes, &port, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x17);
    EXPECT_EQ(bytes[1], 0x70);
}

TEST(SocketLibraryTest, StartAndCleanupAreCountedAndAnUnmatchedCleanupFails) {
    // The count belongs to the whole process and may already be above zero, so the checks are
    // relative to it.
    const int before = WsaStartupCount();
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(WsaStartupCount(), before + 1);
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WsaStartupCount(), before + 1);
    // The injected failure, like the refused version before it, must leave the count alone;
    // otherwise the single cleanup below would not bring it back to `before`.
    FailWsaStartup(WSASYSNOTREADY);
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), WSASYSNOTREADY);
    EXPECT_EQ(WsaStartupCount(), before + 1);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WsaStartupCount(), before);
    // One cleanup too many can be tried only when nobody else holds a start-up open, or it would
    // take away theirs.
    if (before == 0) {
        EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    }
}

TEST_F(SocketTest, BytesTravelBothWaysOverALoopbackConnection) {
    LoopbackServer server;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_EQ(ConnectTo(s, server.Port()), 0);
    ASSERT_TRUE(server.Accept());

    EXPECT_EQ(send(s, "abc", 3, 0), 3);
    std::string received;
    ASSERT_TRUE(server.Receive(received, 3));
    EXPECT_EQ(received, "abc");

    ASSERT_TRUE(server.Send("xy"));
    timeval wait{1, 0};
    bool isSet = false;
    EXPECT_EQ(SelectRead(s, &wait, &isSet), 1);
    EXPECT_TRUE(isSet);
    // Four zeroed bytes leave a terminator behind the two that are read, which the string
    // comparison needs. Reading one byte at a time shows that the rest stays queued for the next
    // call.
    char buffer[4] = {};
    EXPECT_EQ(recv(s, buffer, 1, 0), 1);
    EXPECT_EQ(recv(s, buffer + 1, 1, 0), 1);
    EXPECT_STREQ(buffer, "xy");
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(SocketTest, SelectTimesOutAfterTheGivenTimeAndEmptiesTheSet) {
    LoopbackServer server;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(ConnectTo(s, server.Port()), 0);
    ASSERT_TRUE(server.Accept());
    timeval wait{0, 100 * 1000};
    // Starts as true so that only a set really emptied by the time-out turns it false.
    bool isSet = true;
    const auto start = Clock::now();
    EXPECT_EQ(SelectRead(s, &wait, &isSet), 0);
    // The wait is 100 ms; 95 allows for rounding, and the wide upper bound allows for a busy
    // machine.
    EXPECT_GE(MillisecondsSince(start), 95);
    EXPECT_LT(MillisecondsSince(start), 2000);
    EXPECT_FALSE(isSet);
    closesocket(s);
}

TEST_F(SocketTest, EndOfStreamIsReadableAndRecvGivesZero) {
    LoopbackServer server;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(ConnectTo(s, server.Port()), 0);
    ASSERT_TRUE(server.Accept());
    server.CloseClient();
    // No time limit is needed, because the peer's close itself makes the socket readable.
    EXPECT_EQ(SelectRead(s, nullptr), 1);
    char byte;
    EXPECT_EQ(recv(s, &byte, 1, 0), 0);
    closesocket(s);
}

TEST_F(SocketTest, SelectWithoutLimitEndsWithAnErrorWhenAnotherThreadClosesTheSocket) {
    LoopbackServer server;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(ConnectTo(s, server.Port()), 0);
    ASSERT_TRUE(server.Accept());
    int result = 0;
    int error = 0;
    // The error is fetched on the waiting thread directly after its call. Both results are plain
    // variables, so they may be read only after the join.
    std::thread waiter([&] {
        result = SelectRead(s, nullptr);
        error = WSAGetLastError();
    });
    // Gives the other thread time to enter select, so that the close meets a wait already under
    // way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    EXPECT_EQ(closesocket(s), 0);
    waiter.join();
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(error, WSAENOTSOCK);
    EXPECT_TRUE(server.PeerClosed());
}

// A close from another thread shuts the connection to end the waits on it, so a socket needs
// no descriptor but its own; a receive cut that way fails as closed, not as an end of stream.
TEST_F(SocketTest, ASocketHoldsOneDescriptorAndAReceiveCutByAnotherThreadFailsAsClosed) {
    LoopbackServer server;
    // Taken after the server exists, so its listening socket is part of the baseline and only
    // later descriptors make a difference.
    const std::set<int> before = OpenDescriptors();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(OpenDescriptors().size(), before.size() + 1);
    ASSERT_EQ(ConnectTo(s, server.Port()), 0);
    ASSERT_TRUE(server.Accept());
    int result = 0;
    int error = 0;
    std::thread reader([&] {
        char byte = 0;
        result = recv(s, &byte, 1, 0);
        error = WSAGetLastError();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(closesocket(s), 0);
    reader.join();
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(error, WSAENOTSOCK);
    EXPECT_TRUE(server.PeerClosed());
    // The client socket added one descriptor and the accept another; closing the client took one
    // away, which leaves the baseline plus one.
    EXPECT_EQ(OpenDescriptors().size(), before.size() + 1) << "the server's accepted connection";
}

TEST_F(SocketTest, ABlockedConnectEndsWhenAnotherThreadClosesTheSocket) {
    // A connect to this listener stays pending, which an ordinary loopback connect would not do
    // long enough to be interrupted. Where the system accepts the requests anyway, there is
    // nothing to test.
    LoopbackStallingListener stalled;
    if (!stalled.Stalled()) GTEST_SKIP() << "the system accepted every connection request";
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int result = 0;
    std::thread connector([&] { result = ConnectTo(s, stalled.Port()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    closesocket(s);
    connector.join();
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_EQ(result, SOCKET_ERROR);
}

TEST_F(SocketTest, ABoundedConnectToAPeerThatNeverAcceptsGivesUpWithATimeOut) {
    LoopbackStallingListener stalled;
    if (!stalled.Stalled()) GTEST_SKIP() << "the system accepted every connection request";
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = Loopback(stalled.Port());
    const auto start = Clock::now();
    EXPECT_EQ(ConnectWithin(s, reinterpret_cast<const sockaddr*>(&to), sizeof to, 300), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // Measured once, so both bounds judge the same value: the limit is 300 ms, with some slack
    // below and plenty above.
    const long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 5000);
    closesocket(s);
}

TEST_F(SocketTest, ABoundedConnectToAListenerConnectsAndToAClosedPortIsRefused) {
    // Declared outside the block so that the address outlives the server. Once the block ends
    // nobody listens on that port, and the second connect gets a refusal instead of using up its
    // 2000 ms.
    sockaddr_in to{};
    {
        LoopbackServer server;
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        to = Loopback(server.Port());
        // The server need not accept: the system completes the connection for a listening socket
        // by itself.
        EXPECT_EQ(ConnectWithin(s, reinterpret_cast<const sockaddr*>(&to), sizeof to, 2000), 0);
        closesocket(s);
    }
    SOCKET refused = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(ConnectWithin(refused, reinterpret_cast<const sockaddr*>(&to), sizeof to, 2000), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(refused);
}

TEST_F(SocketTest, AClosedHandleFailsEveryCallAndIsNotClosedTwice) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(closesocket(s), 0);
    char byte = 0;
    EXPECT_EQ(send(s, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(recv(s, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(SelectRead(s, nullptr), SOCKET_ERROR);
    EXPECT_EQ(ConnectTo(s, 1), SOCKET_ERROR);
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    // A new socket must not get the old handle value straight away, or a stale handle would
    // quietly act on someone else's connection.
    SOCKET next = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(next, s);
    closesocket(next);
}

TEST_F(SocketTest, NoDescriptorOfASocketIsLeftToAProgramTheProcessStarts) {
    std::set<int> before = OpenDescriptors();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    std::set<int> added;
    for (int fd : OpenDescriptors()) {
        if (before.count(fd) == 0) added.insert(fd);
    }
    EXPECT_GE(added.size(), 1u);
    for (int fd : added) {
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd << " survives exec";
    }
    closesocket(s);
}

TEST_F(SocketTest, ConnectToAPortWithoutListenerIsRefused) {
    // Opening a server and letting it go yields a port number that was free a moment ago, without
    // fixing one in the test.
    std::uint16_t port;
    {
        LoopbackServer gone;
        port = gone.Port();
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(ConnectTo(s, port), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(s);
}

TEST_F(SocketTest, SendToAClosedPeerIsAnErrorNotAProcessSignal) {
    LoopbackServer server;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(ConnectTo(s, server.Port()), 0);
    ASSERT_TRUE(server.Accept());
    server.CloseClient();
    int result = 0;
    // The first send may succeed, since the system only learns from the peer's answer that the
    // connection is gone. Up to 50 tries 10 ms apart give that answer about half a second to
    // arrive. A broken-pipe signal would end the whole test process here.
    for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i) {
        result = send(s, "data", 4, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    closesocket(s);
}

TEST_F(SocketTest, SystemCallFailuresAreMappedAndInterruptedWaitsGoOn) {
    sys::FailCall(sys::Call::Socket, 1, EMFILE);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEMFILE);

    LoopbackServer server;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(ConnectTo(s, server.Port()), 0);
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(server.Send("z"));

    // The interrupted poll must be repeated inside select, which then finds the waiting byte and
    // returns 1. The EIO further down is a real failure and is not retried; the byte stays unread
    // for the recv that follows.
    sys::FailCall(sys::Call::Poll, 1, EINTR);
    timeval wait{1, 0};
    EXPECT_EQ(SelectRead(s, &wait), 1);
    sys::FailCall(sys::Call::Poll, 1, EIO);
    EXPECT_EQ(SelectRead(s, &wait), SOCKET_ERROR);
    sys::FailCall(sys::Call::Recv, 1, EINTR);
    char byte = 0;
    EXPECT_EQ(recv(s, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'z');
    // The failed send must put nothing on the wire: a stray "a" would make the server's four bytes
    // "aabc" instead of "abcd".
    sys::FailCall(sys::Call::Send, 1, ECONNRESET);
    EXPECT_EQ(send(s, "a", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    // With one byte at most per system call, send has to loop to deliver all four bytes and report
    // 4.
    sys::LimitTransfer(sys::Call::Send, 1);
    EXPECT_EQ(send(s, "abcd", 4, 0), 4);
    std::string received;
    EXPECT_TRUE(server.Receive(received, 4));
    EXPECT_EQ(received, "abcd");
    closesocket(s);
}

TEST_F(SocketTest, SelectRefusesAnythingButOneSocketToRead) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    platform::fd_set set;
    FdZero(&set);
    // An empty set is refused as invalid, and so is a write set, even when the read set holds a
    // valid socket.
    EXPECT_EQ(select(0, &set, nullptr, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    FdSet(s, &set);
    EXPECT_EQ(select(0, &set, &set, nullptr, nullptr), SOCKET_ERROR);
    closesocket(s);
}

}  // namespace platform
