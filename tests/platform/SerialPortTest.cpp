/*
 * Runs the serial port functions against a pseudo-terminal: the test opens the slave side by its
 * COM name, and the peer sends, receives or hangs up on the other side. Operations are overlapped,
 * so a call either completes at once or returns false with ERROR_IO_PENDING and later signals the
 * event in its Block. The fixture maps the names in koru.ini, opens COM1 at 9600 baud with even
 * parity and checks after the test that the process counts are back. System call faults are
 * injected through the sys hooks.
 */
#include "platform/SerialPort.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/ProcessCounts.h"
#include "common/PtyPeer.h"
#include "common/TempDir.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/posix/Syscall.h"

using namespace platform;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// User and system time of the whole process, so work done on the driver's own thread is counted
// too.
long CpuMicroseconds() {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

long ElapsedMs(steady_clock::time_point since) {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - since).count();
}

// A block with its own manual-reset event; an operation still pending on it at the end of the
// scope is cancelled first, so the driver never writes into a block that is gone.
struct Block {
    // Manual-reset, so the signal survives repeated checks; a block used for another wait may need
    // a ResetEvent first.
    explicit Block(HCOMM p) : port(p) { overlapped.hEvent = CreateEventA(true, false, nullptr); }
    ~Block() {
        // CancelIo reaches only operations started by the calling thread, so a block must be
        // destroyed on the thread that started its I/O. The event is closed afterwards, as the
        // cancelled operation still signals it.
        if (!HasOverlappedIoCompleted(&overlapped)) CancelIo(port);
        platform::CloseHandle(overlapped.hEvent);
    }
    bool Signalled(DWORD ms) { return WaitForSingleObject(overlapped.hEvent, ms) == WAIT_OBJECT_0; }
    HCOMM port;
    OVERLAPPED overlapped{};
};

HCOMM OpenPort(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

void SetTimeouts(HCOMM port, DWORD interval, DWORD multiplier, DWORD constant) {
    // A read of n bytes may take multiplier * n + constant ms in total, and interval ms between
    // two bytes. The last two values are the same pair for writes.
    COMMTIMEOUTS timeouts{interval, multiplier, constant, 10, 1000};
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
}

// Waits until the driver holds `count` received bytes, so a test does not depend on how fast
// the driver thread takes bytes off the line under load.
bool InputQueueReaches(HCOMM port, DWORD count) {
    const auto deadline = steady_clock::now() + milliseconds(5000);
    COMSTAT stat{};
    DWORD errors = 0;
    // ClearCommError also hands out and clears the recorded line errors, so a test that checks
    // those must not call this helper first.
    while (ClearCommError(port, &errors, &stat) && stat.cbInQue < count) {
        if (steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    // Checked again because the loop also ends when ClearCommError fails.
    return stat.cbInQue >= count;
}

}  // namespace

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peer.Ok()) {
            GTEST_SKIP() << "no pseudo-terminal on this machine";
        }
        // Taken with the peer already open and the port still closed, so whatever the port adds
        // must be gone after the close.
        baseline = BaselineCounts();
        // Stays false when the test is skipped: TearDown runs even then, and there is no baseline
        // to compare with.
        checkCounts = true;
        // COM1 and COM12 lead to the same device, while COM3 leads to a path that does not exist.
        dir.Write("koru.ini", "[PORTS]\nCOM1=" + peer.SlavePath() + "\nCOM12=" + peer.SlavePath() +
                                  "\nCOM3=" + dir.File("no-such-device") + "\n");
        port = OpenPort("COM1");
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // The event character: a received 0x10 raises EV_RXFLAG in the tests below. Parsing the
        // mode text leaves this field alone.
        dcb.EvtChar = 0x10;
        ASSERT_TRUE(BuildCommDCBA("baud=9600 parity=e data=8 stop=1", &dcb));
        ASSERT_TRUE(SetCommState(port, &dcb));
    }
    void TearDown() override {
        sys::ResetFaults();
        // The port is null after a skip and INVALID_HANDLE_VALUE after a failed open; neither may
        // be closed.
        if (port != nullptr && port != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(platform::CloseHandle(port));
        }
        if (checkCounts) {
            ProcessCounts after;
            CountsBackTo(baseline, after);
            EXPECT_EQ(after, baseline);
        }
    }

    TempDir dir{true};
    PtyPeer peer;
    HCOMM port = nullptr;
    ProcessCounts baseline;
    bool checkCounts = false;
};

TEST_F(SerialPortTest, DeviceNamesMapThroughThePortsSection) {
    HCOMM high = OpenPort("\\\\.\\COM12");
    // The device is held exclusively by the first open, unless the test runs as root.
    if (high == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    } else {
        EXPECT_TRUE(platform::CloseHandle(high));
    }
    struct {
        const char* name;
        DWORD error;
    } const refused[] = {
        {"COM3", ERROR_FILE_NOT_FOUND},   // mapped to a path that does not exist
        {"COM12", ERROR_FILE_NOT_FOUND},  // two digits need the \\.\ form
        {"\\\\.\\COM16", ERROR_FILE_NOT_FOUND},
        {"COM0", ERROR_FILE_NOT_FOUND},
        {"LPT1", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& entry : refused) {
        EXPECT_EQ(OpenPort(entry.name), INVALID_HANDLE_VALUE) << entry.name;
        EXPECT_EQ(GetLastError(), entry.error) << entry.name;
    }
}

TEST_F(SerialPortTest, OpenFailuresOtherThanAMissingDeviceKeepTheirError) {
    // A refused open is reported as access denied, so a caller can tell it from a device that is
    // missing.
    sys::FailCall(sys::Call::Open, 1, EACCES);
    EXPECT_EQ(OpenPort("COM1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The map is read again at each open, so COM2 is known from here on. It names the INI file
    // itself, which exists but is not a terminal.
    dir.Write("koru.ini", "[PORTS]\nCOM2=" + dir.File("koru.ini") + "\n");
    EXPECT_EQ(OpenPort("COM2"), INVALID_HANDLE_VALUE);  // a plain file is no serial device
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}

TEST_F(SerialPortTest, LineSettingsAreRawNineThousandSixHundredEvenEightOne) {
    // Terminal settings belong to the device and not to a descriptor, so the peer's slave
    // descriptor shows what the port applied.
    struct termios applied;
    ASSERT_EQ(::tcgetattr(peer.SlaveFd(), &applied), 0);
    EXPECT_EQ(::cfgetospeed(&applied), static_cast<speed_t>(B9600));
    // A pseudo-terminal keeps no parity of its own; the port keeps the setting it was given.
    EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(applied.c_cflag & CSTOPB);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.Parity, EVENPARITY);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.EvtChar, 0x10);
    EXPECT_FALSE(applied.c_cflag & CRTSCTS);
    // Software flow control would take 0x11 and 0x13 out of binary data. Line mode, echo, signal
    // characters and output processing, checked next, would likewise hold back, repeat or change
    // bytes.
    EXPECT_FALSE(applied.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(applied.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(applied.c_oflag & OPOST);
}

TEST_F(SerialPortTest, BuildCommDcbParsesTheModeText) {
    DCB dcb{};
    ASSERT_TRUE(BuildCommDCBA("baud=19200 parity=o data=7 stop=2", &dcb));
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.Parity, ODDPARITY);
    EXPECT_EQ(dcb.ByteSize, 7);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_EQ(dcb.fBinary, 1u);
    // One fault per text: no number, an unknown parity letter, sizes out of range, an unknown key
    // and a rate that is not a number.
    for (const char* bad : {"baud=", "parity=x", "data=9", "stop=3", "speed=9600", "baud=fast"}) {
        EXPECT_FALSE(BuildCommDCBA(bad, &dcb)) << bad;
    }
    DCB unsupported = dcb;
    // A rate outside the supported set is refused and not replaced by a near one.
    unsupported.BaudRate = 12345;
    EXPECT_FALSE(SetCommState(port, &unsupported));
}

TEST_F(SerialPortTest, RefusedTerminalSettingsFailSetCommState) {
    DCB dcb{};
    ASSERT_TRUE(BuildCommDCBA("baud=9600 parity=e data=8 stop=1", &dcb));
    sys::FailCall(sys::Call::TcSetAttr, 1, EIO);
    EXPECT_FALSE(SetCommState(port, &dcb));
    // An interrupted call is repeated and succeeds, whereas the EIO above was final.
    sys::FailCall(sys::Call::TcSetAttr, 1, EINTR);
    EXPECT_TRUE(SetCommState(port, &dcb)) << GetLastError();
}

TEST_F(SerialPortTest, EventWaitPendsUntilAnEnabledEventAndEndsEmptyOnMaskChange) {
    ASSERT_TRUE(SetCommMask(port, EV_RXFLAG));
    Block status{port};
    // A marker no event set here would produce, so the value checked later was written by the
    // driver.
    DWORD events = 0xFFFF;
    ASSERT_FALSE(WaitCommEvent(port, &events, &status.overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    peer.Send(HexBytes("41 42"));  // no event character: EV_RXCHAR is not enabled
    EXPECT_FALSE(status.Signalled(200));
    peer.Send(HexBytes("10"));
    ASSERT_TRUE(status.Signalled(2000));
    EXPECT_EQ(events, EV_RXFLAG);

    // The event is still signalled from the first wait; without the reset the check after the mask
    // change would pass for the wrong reason.
    ResetEvent(status.overlapped.hEvent);
    events = 0xFFFF;
    ASSERT_FALSE(WaitCommEvent(port, &events, &status.overlapped));
    ASSERT_TRUE(SetCommMask(port, EV_RXFLAG | EV_RXCHAR));
    // A zero time-out is enough because the pending wait is completed before SetCommMask returns.
    ASSERT_TRUE(status.Signalled(0));
    EXPECT_EQ(events, 0u);
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(port, &mask));
    EXPECT_EQ(mask, EV_RXFLAG | EV_RXCHAR);
}

TEST_F(SerialPortTest, EventsRecordedBeforeTheWaitCompleteItAtOnce) {
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    peer.Send(HexBytes("06"));
    // Makes sure the byte has arrived, and its event is recorded, before the wait starts.
    ASSERT_TRUE(InputQueueReaches(port, 1));
    Block status{port};
    DWORD events = 0;
    EXPECT_TRUE(WaitCommEvent(port, &events, &status.overlapped));
    EXPECT_EQ(events, EV_RXCHAR);
    // The block's event is set even though the call itself already returned true.
    EXPECT_TRUE(status.Signalled(0));
}

TEST_F(SerialPortTest, ReadWithoutWaitReturnsWhatTheDriverHolds) {
    // MAXDWORD with both totals at zero means no waiting: a read returns at once with what is
    // queued, even if that is nothing.
    SetTimeouts(port, MAXDWORD, 0, 0);
    Block reader{port};
    unsigned char buffer[8] = {};
    DWORD count = 99;
    ASSERT_TRUE(ReadFile(port, buffer, 3, &count, &reader.overlapped));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(reader.Signalled(0));
    peer.Send(HexBytes("10 02"));
    ASSERT_TRUE(InputQueueReaches(port, 2));
    ASSERT_TRUE(ReadFile(port, buffer, 3, &count, &reader.overlapped));
    // Three bytes were asked for and two were queued: the short read is a success.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(buffer[0], 0x10);
    EXPECT_EQ(buffer[1], 0x02);
}

TEST_F(SerialPortTest, WaitingReadEndsAfterTheIntervalWithThePartialData) {
    // The total time is 1 * 100 + 10000 = 10100 ms, so an end within 1000 ms of the send can only
    // come from the 10 ms interval.
    SetTimeouts(port, 10, 1, 10000);
    Block reader{port};
    unsigned char buffer[100] = {};
    DWORD count = 0;
    ASSERT_FALSE(ReadFile(port, buffer, 100, &count, &reader.overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(HasOverlappedIoCompleted(&reader.overlapped));
    // With the wait flag false the call only asks for the state, and a pending read is reported as
    // incomplete.
    EXPECT_FALSE(GetOverlappedResult(port, &reader.overlapped, &count, false));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    const auto sent = steady_clock::now();
    peer.Send(HexBytes("41 42 43"));
    ASSERT_TRUE(reader.Signalled(2000));
    EXPECT_LT(ElapsedMs(sent), 1000);
    ASSERT_TRUE(GetOverlappedResult(port, &reader.overlapped, &count, false));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(buffer[2], 0x43);
}

TEST_F(SerialPortTest, WaitingReadEndsEmptyAfterItsTotalTime) {
    // The total time is 1 * 100 + 200 = 300 ms. The 10 ms interval does not end the read, as it
    // counts only after a first byte. The lower bound of 250 leaves some slack.
    SetTimeouts(port, 10, 1, 200);
    Block reader{port};
    unsigned char buffer[100];
    DWORD count = 7;
    const auto started = steady_clock::now();
    ASSERT_FALSE(ReadFile(port, buffer, 100, &count, &reader.overlapped));
    ASSERT_TRUE(reader.Signalled(3000));
    EXPECT_GE(ElapsedMs(started), 250);
    ASSERT_TRUE(GetOverlappedResult(port, &reader.overlapped, &count, false));
    // Running out of time is a success with no bytes and not an error.
    EXPECT_EQ(count, 0u);
}

TEST_F(SerialPortTest, CancelIoAbortsThePendingReadOfThisThread) {
    SetTimeouts(port, 10, 1, 10000);
    Block reader{port};
    unsigned char buffer[100];
    DWORD count = 0;
    ASSERT_FALSE(ReadFile(port, buffer, 100, &count, &reader.overlapped));
    // A cancel from another thread must leave this read pending, so the block stays unsignalled.
    std::thread other([&] { CancelIo(port); });
    other.join();
    EXPECT_FALSE(reader.Signalled(100));
    ASSERT_TRUE(CancelIo(port));
    // The read has already ended, as aborted, when CancelIo returns.
    ASSERT_TRUE(reader.Signalled(0));
    EXPECT_FALSE(GetOverlappedResult(port, &reader.overlapped, &count, false));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // The next read starts afresh.
    peer.Send(HexBytes("41"));
    // The byte may or may not have arrived by now, so the read can complete at once or pend first;
    // both are right.
    ASSERT_TRUE(ReadFile(port, buffer, 1, &count, &reader.overlapped) ||
                (reader.Signalled(2000) && GetOverlappedResult(port, &reader.overlapped, &count, false)));
    EXPECT_EQ(buffer[0], 0x41);
}

TEST_F(SerialPortTest, WriteCompletesAndTheOutputRunsEmpty) {
    ASSERT_TRUE(SetCommMask(port, EV_TXEMPTY));
    Block status{port};
    // Two operations are pending at the same time, and each needs a block of its own.
    Block writer{port};
    DWORD events = 0;
    ASSERT_FALSE(WaitCommEvent(port, &events, &status.overlapped));
    const Bytes frame = HexBytes("10 02 41 10 03 52");
    ASSERT_FALSE(WriteFile(port, frame.data(), static_cast<DWORD>(frame.size()), nullptr, &writer.overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(writer.Signalled(2000));
    DWORD written = 0;
    ASSERT_TRUE(GetOverlappedResult(port, &writer.overlapped, &written, false));
    EXPECT_EQ(written, frame.size());
    // The empty output is a separate event from the end of the write and may follow it, hence a
    // wait of its own.
    ASSERT_TRUE(status.Signalled(2000));
    EXPECT_EQ(events, EV_TXEMPTY);
    EXPECT_EQ(peer.Read(frame.size(), 1000), frame);
}

TEST_F(SerialPortTest, ShortAndInterruptedWritesStillDeliverEveryByte) {
    // Eight bytes at 2 a call take four writes, and the interrupted second one adds a fifth.
    sys::LimitTransfer(sys::Call::Write, 2);
    sys::FailCall(sys::Call::Write, 2, EINTR);
    Block writer{port};
    const Bytes frame = HexBytes("10 02 10 10 41 10 03 42");
    // The result is left unchecked because the write may finish at once or pend; the event is
    // signalled either way.
    WriteFile(port, frame.data(), static_cast<DWORD>(frame.size()), nullptr, &writer.overlapped);
    ASSERT_TRUE(writer.Signalled(2000));
    EXPECT_EQ(peer.Read(frame.size(), 1000), frame);
}

TEST_F(SerialPortTest, PurgeClearsTheInputQueue) {
    peer.Send(HexBytes("41 42 43"));
    // The bytes must be in the queue before the purge, or they could arrive after it and spoil the
    // count of 0.
    ASSERT_TRUE(InputQueueReaches(port, 3));
    COMSTAT stat{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 3u);
    ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    EXPECT_EQ(errors, 0u);
}

TEST_F(SerialPortTest, HangupRaisesOneErrorEventAndCostsNoCpu) {
    ASSERT_TRUE(SetCommMask(port, EV_ERR));
    Block status{port};
    DWORD events = 0;
    ASSERT_FALSE(WaitCommEvent(port, &events, &status.overlapped));
    peer.HangUp();
    ASSERT_TRUE(status.Signalled(2000));
    EXPECT_EQ(events, EV_ERR);
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port, &errors, nullptr));
    EXPECT_EQ(errors, CE_IOE);
    // Needed because the event is still signalled from the hang-up, and the next check expects
    // silence.
    ResetEvent(status.overlapped.hEvent);
    ASSERT_FALSE(WaitCommEvent(port, &events, &status.overlapped));
    const long cpuBefore = CpuMicroseconds();
    // The line stays hung up, but the error was already reported, so the second wait must not
    // complete.
    EXPECT_FALSE(status.Signalled(1200));
    // A thread spinning on the dead descriptor would burn close to the full 1200 ms; the limit is
    // 100 ms.
    EXPECT_LT(CpuMicroseconds() - cpuBefore, 100000);
    checkCounts = false;  // the peer's descriptors went early
}

TEST_F(SerialPortTest, IdleOpenPortUsesNoCpu) {
    ASSERT_TRUE(SetCommMask(port, EV_RXFLAG | EV_ERR | EV_TXEMPTY));
    Block status{port};
    DWORD events = 0;
    ASSERT_FALSE(WaitCommEvent(port, &events, &status.overlapped));
    const long cpuBefore = CpuMicroseconds();
    EXPECT_FALSE(status.Signalled(2000));
    // At most 50 ms of processor time in 2 s of waiting, which rules out a driver that polls in a
    // tight loop.
    EXPECT_LT(CpuMicroseconds() - cpuBefore, 50000);
}

TEST_F(SerialPortTest, EachEventCharacterOfABurstCompletesItsOwnWait) {
    ASSERT_TRUE(SetCommMask(port, EV_RXFLAG));
    // Two of the four bytes are the event character, so two waits complete at once and a third one
    // pends.
    peer.Send(HexBytes("10 41 10 02"));
    ASSERT_TRUE(InputQueueReaches(port, 4));
    Block status{port};
    DWORD events = 0;
    EXPECT_TRUE(WaitCommEvent(port, &events, &status.overlapped));
    EXPECT_EQ(events, EV_RXFLAG);
    events = 0;
    EXPECT_TRUE(WaitCommEvent(port, &events, &status.overlapped));
    EXPECT_EQ(events, EV_RXFLAG);
    EXPECT_FALSE(WaitCommEvent(port, &events, &status.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Disabling the event drops what was not reported yet.
    ASSERT_TRUE(SetCommMask(port, EV_RXFLAG | EV_RXCHAR));
    peer.Send(HexBytes("10 10"));
    // Nothing has been read yet, so the 4 bytes of the first burst still count towards the 6.
    ASSERT_TRUE(InputQueueReaches(port, 6));
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    events = 0;
    // The same two bytes also recorded EV_RXCHAR, which stays enabled through the mask change and
    // completes this wait.
    EXPECT_TRUE(WaitCommEvent(port, &events, &status.overlapped));
    EXPECT_EQ(events, EV_RXCHAR);
}

TEST_F(SerialPortTest, BytesBeyondAFullInputQueueAreLostWithAnOverrun) {
    // A queue of 64 bytes is passed by the second block of 40. The 80 percent mark, about 51
    // bytes, is crossed in that block too.
    ASSERT_TRUE(SetupComm(port, 64, 64));
    ASSERT_TRUE(SetCommMask(port, EV_ERR | EV_RX80FULL));
    Block status{port};
    DWORD events = 0;
    ASSERT_FALSE(WaitCommEvent(port, &events, &status.overlapped));
    for (int i = 0; i < 3; ++i) {
        peer.Send(Bytes(40, 0x41));
        std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_TRUE(status.Signalled(1000));
    DWORD seen = events;
    // The mark and the overrun may be reported together or one after the other, so a missing
    // EV_ERR gets a second wait and the results are joined.
    if ((seen & EV_ERR) == 0) {
        ResetEvent(status.overlapped.hEvent);
        if (WaitCommEvent(port, &events, &status.overlapped) || status.Signalled(1000)) seen |= events;
    }
    EXPECT_EQ(seen, EV_ERR | EV_RX80FULL);
    COMSTAT stat{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(errors, CE_RXOVER);
    // Of the 120 bytes sent the queue keeps 64, and the other 56 are dropped.
    EXPECT_EQ(stat.cbInQue, 64u);
}

namespace {

// The kernel's termios2, to read back a rate that has no speed constant.
struct KernelTermios2 {
    // The kernel fills this block directly, so the order, types and array size of the fields must
    // match its own layout.
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
// The request number contains the size of the struct, so a changed field would also change the
// request.
constexpr unsigned long kTcGets2 = _IOR('T', 0x2A, KernelTermios2);

}  // namespace

TEST_F(SerialPortTest, EveryRateOfThePortApiOpens) {
    const DWORD rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                           19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (DWORD rate : rates) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        const std::string mode = "baud=" + std::to_string(rate) + " parity=e data=8 stop=1";
        ASSERT_TRUE(BuildCommDCBA(mode.c_str(), &dcb)) << rate;
        EXPECT_TRUE(SetCommState(port, &dcb)) << rate << " error " << GetLastError();
        KernelTermios2 applied{};
        ASSERT_EQ(::ioctl(peer.SlaveFd(), kTcGets2, &applied), 0);
        // The speed is read as a plain number, because rates such as 14400 have no speed constant
        // to compare with.
        EXPECT_EQ(applied.c_ospeed, rate);
        EXPECT_EQ(applied.c_ispeed, rate);
        DCB back{};
        ASSERT_TRUE(GetCommState(port, &back));
        EXPECT_EQ(back.BaudRate, rate);
    }
}

TEST_F(SerialPortTest, ModemLinesFollowTheBlock) {
    const struct {
        const char* what;
        DWORD dtr;
        DWORD rts;
        // The bits that must be switched on and off. Each case names both lines, so one that is
        // left untouched fails as well.
        int raised;
        int dropped;
    } cases[] = {
        {"zero block: both dropped", 0, 0, 0, TIOCM_DTR | TIOCM_RTS},
        {"DTR enabled", 1, 0, TIOCM_DTR, TIOCM_RTS},
        {"both enabled", 1, 1, TIOCM_DTR | TIOCM_RTS, 0},
        {"RTS handshake raises RTS", 0, RTS_CONTROL_HANDSHAKE, TIOCM_RTS, TIOCM_DTR},
    };
    for (const auto& c : cases) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(BuildCommDCBA("baud=9600 parity=e data=8 stop=1", &dcb));
        dcb.fDtrControl = c.dtr;
        dcb.fRtsControl = c.rts;
        // Also empties the list of recorded ioctl calls; otherwise the bits of the previous case
        // would be added to this one.
        sys::ResetFaults();
        // A pseudo-terminal has no modem lines and refuses the requests, which is no failure.
        EXPECT_TRUE(SetCommState(port, &dcb)) << c.what;
        int raised = 0;
        int dropped = 0;
        for (const sys::IoctlCall& call : sys::IoctlCalls()) {
            // TIOCMBIS switches the given lines on and TIOCMBIC switches them off. The bits are
            // collected over all calls, so the port may use one request or several.
            if (call.request == TIOCMBIS) raised |= call.bits;
            if (call.request == TIOCMBIC) dropped |= call.bits;
        }
        EXPECT_EQ(raised, c.raised) << c.what;
        EXPECT_EQ(dropped, c.dropped) << c.what;
    }
    DCB dcb{};
    ASSERT_TRUE(BuildCommDCBA("baud=9600 parity=e data=8 stop=1", &dcb));
    // A terminal without modem lines is tolerated, but a real I/O error on the same request must
    // fail the call.
    sys::FailCall(sys::Call::Ioctl, 1, EIO);
    EXPECT_FALSE(SetCommState(port, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}
