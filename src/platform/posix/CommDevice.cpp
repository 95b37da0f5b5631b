/*
 * Runs the overlapped reads, writes and event waits of a serial port over a termios descriptor,
 * with one driver thread per device. Callers record a request under m_lock, mark it pending and,
 * for reads and writes, wake the driver through a pipe. The driver polls the device, moves bytes
 * between it and the queues, watches the deadlines and ends requests through Complete. Methods
 * whose names end in Locked expect m_lock to be held. Start makes the object and its thread;
 * Shutdown comes last, as it stops the thread and closes the descriptors.
 */
#include "platform/posix/CommDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "platform/posix/Syscall.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

// How often a hung-up device is looked at again.
constexpr milliseconds kHangupRetry{500};
// How long the driver rests after poll() itself failed, so a broken poll cannot spin.
constexpr milliseconds kPollFailureRest{100};

// Device numbers of the slave ends of pseudo-terminals.
constexpr unsigned kFirstPtsMajor = 136;
constexpr unsigned kLastPtsMajor = 143;

// Pairs a rate in bits per second with its termios code, since a speed_t constant need not equal
// the rate it stands for.
struct BaudEntry {
    DWORD baud;
    speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Rates of the port API that have no constant of their own; they are set through the
// kernel's interface for arbitrary rates.
constexpr DWORD kArbitraryBauds[] = {14400, 56000, 128000, 256000};

// The kernel's termios2, which cannot be declared by its own header beside <termios.h>.
struct termios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
// Four flag words of 4 bytes, 1 + 19 control bytes and two 4-byte speeds make 16 + 20 + 8 = 44.
static_assert(sizeof(termios2) == 44, "termios2 keeps the kernel's layout");
// The c_cflag speed code that makes the kernel take c_ispeed and c_ospeed as they are.
constexpr tcflag_t kBother = 0x00001000;
// Where the input speed code sits in c_cflag.
constexpr int kInputSpeedShift = 16;

bool IsArbitraryBaud(DWORD baud) {
    return std::find(std::begin(kArbitraryBauds), std::end(kArbitraryBauds), baud) != std::end(kArbitraryBauds);
}

// Sets the rate through termios2 and reads it back; the rest of the settings stay.
bool SetArbitraryBaud(int fd, DWORD baud) {
    termios2 settings;
    if (sys::ioctl(fd, TCGETS2, &settings) != 0) return false;
    // Both the output and the input speed fields get kBother; an input field left with a fixed
    // code would make the kernel ignore c_ispeed.
    settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t>(CBAUD | (CBAUD << kInputSpeedShift))) | kBother |
                       (kBother << kInputSpeedShift);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    int result;
    do {
        result = sys::ioctl(fd, TCSETS2, &settings);
    } while (result != 0 && errno == EINTR);
    termios2 actual;
    // A driver may settle on another rate than the one asked for and still report success, so only
    // an exact match in both directions counts.
    return result == 0 && sys::ioctl(fd, TCGETS2, &actual) == 0 && actual.c_ospeed == baud && actual.c_ispeed == baud;
}

// Raises or drops DTR and RTS as the block says; a device without modem lines (a
// pseudo-terminal) refuses the requests, which is no failure.
bool ApplyModemLines(int fd, const DCB& dcb) {
    // With DTR wanted and RTS not, raised is TIOCM_DTR and dropped is TIOCM_RTS. The two requests
    // touch only the bits they are given, so other lines keep their state.
    const int raised = (dcb.fDtrControl != 0 ? TIOCM_DTR : 0) | (dcb.fRtsControl != 0 ? TIOCM_RTS : 0);
    const int dropped = (TIOCM_DTR | TIOCM_RTS) & ~raised;
    for (const auto& [request, bits] : {std::pair{TIOCMBIS, raised}, std::pair{TIOCMBIC, dropped}}) {
        if (bits == 0) continue;
        int argument = bits;
        int result;
        do {
            result = sys::ioctl(fd, request, &argument);
        } while (result != 0 && errno == EINTR);
        if (result != 0 && errno != ENOTTY && errno != EINVAL) return false;
    }
    return true;
}

// Leaves speed as it was when the table has no such rate, so the result must be checked.
bool SpeedOf(DWORD baud, speed_t& speed) {
    for (const BaudEntry& entry : kBauds) {
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

// TCFLSH takes its selector as the argument itself, not through a pointer, so the number is
// carried in the pointer's bits.
void* IoctlArgument(long value) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(value)); }

}  // namespace

// Tells a pseudo-terminal by its character-device major number, because SetState must ask it for
// different settings. The 9600 baud and 8 bits are only what GetState reports until SetState
// succeeds; the device is not changed here.
CommDevice::CommDevice(int fd, int wakeRead, int wakeWrite) : m_fd(fd), m_wakeRead(wakeRead), m_wakeWrite(wakeWrite) {
    struct stat status;
    m_pseudoTerminal = ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && major(status.st_rdev) >= kFirstPtsMajor &&
                       major(status.st_rdev) <= kLastPtsMajor;
    m_dcb.DCBlength = sizeof(DCB);
    m_dcb.BaudRate = 9600;
    m_dcb.ByteSize = 8;
}

// Takes over fd: when the pipe or the thread cannot be made, fd is closed and null returned, so
// the caller must not close it again.
CommDevice* CommDevice::Start(int fd) {
    int pipeFds[2];
    if (sys::pipe(pipeFds) != 0) {
        sys::close(fd);
        return nullptr;
    }
    // The write end must not block, or Wake could hang on a full pipe; the read end must not
    // block, or the driver's draining loop would never finish.
    for (int end : pipeFds) {
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    auto* device = new CommDevice(fd, pipeFds[0], pipeFds[1]);
    try {
        device->m_thread = std::thread(&CommDevice::Run, device);
    } catch (...) {
        sys::close(pipeFds[0]);
        sys::close(pipeFds[1]);
        sys::close(fd);
        delete device;
        return nullptr;
    }
    return device;
}

// The driver may be resting on m_stopSignal or sitting in poll, so it is both notified and woken.
// The descriptors are closed only after the join, because the driver uses them until it ends. The
// object itself is not deleted.
void CommDevice::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        m_stopSignal.notify_all();
    }
    Wake();
    m_thread.join();
    sys::close(m_wakeRead);
    sys::close(m_wakeWrite);
    sys::close(m_fd);
}

void CommDevice::Wake() {
    const unsigned char byte = 0;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    while (sys::write(m_wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
}

// The count is stored before the status, whose release store publishes it to a thread that polls
// Internal. The event comes last, so a waiter that it wakes finds the final status. Callers hold
// m_lock, which Result relies on.
void CommDevice::Complete(OVERLAPPED* overlapped, DWORD status, DWORD count) {
    overlapped->InternalHigh = count;
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(status, std::memory_order_release);
    SetEvent(overlapped->hEvent);
}

// ---- settings ----

bool CommDevice::Setup(DWORD inQueue) {
    if (inQueue == 0) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    m_inQueueSize = inQueue;
    return true;
}

// Checks the block, sets the line through termios, reads the outcome back, then sets an arbitrary
// rate and the modem lines. m_dcb takes the new block only when all of these steps succeeded.
bool CommDevice::SetState(const DCB& dcb) {
    // termios has no code for an arbitrary rate, so such a request goes through tcsetattr at
    // B38400 and SetArbitraryBaud replaces the rate afterwards.
    speed_t speed = B38400;
    const bool arbitrary = IsArbitraryBaud(dcb.BaudRate);
    if ((!arbitrary && !SpeedOf(dcb.BaudRate, speed)) || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > EVENPARITY ||
        (dcb.StopBits != ONESTOPBIT && dcb.StopBits != TWOSTOPBITS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    struct termios wanted;
    if (sys::tcgetattr(m_fd, &wanted) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    ::cfmakeraw(&wanted);
    wanted.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CLOCAL lets the port work without a carrier signal, and CREAD turns the receiver on.
    wanted.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // The range check above keeps the index within 0 to 3: a ByteSize of 7 picks kSizes[2], which
    // is CS7.
    wanted.c_cflag |= kSizes[dcb.ByteSize - 5];
    if (dcb.Parity != NOPARITY) wanted.c_cflag |= PARENB;
    if (dcb.Parity == ODDPARITY) wanted.c_cflag |= PARODD;
    if (dcb.StopBits == TWOSTOPBITS) wanted.c_cflag |= CSTOPB;
    // termios has one flag for hardware flow control in both directions, so either request turns
    // on both.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) wanted.c_cflag |= CRTSCTS;
    wanted.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (dcb.fOutX) wanted.c_iflag |= IXON;
    if (dcb.fInX) wanted.c_iflag |= IXOFF;
    // A pseudo-terminal has no line: it always works with 8 bits and no parity, and refuses a
    // repeated request for anything else.
    if (m_pseudoTerminal) wanted.c_cflag = (wanted.c_cflag & ~(CSIZE | PARENB | PARODD)) | CS8;
    // With both at 0 a read of the terminal does not wait for bytes; waiting is left to poll and
    // the driver's own deadlines.
    wanted.c_cc[VMIN] = 0;
    wanted.c_cc[VTIME] = 0;
    ::cfsetispeed(&wanted, speed);
    ::cfsetospeed(&wanted, speed);
    // An input rate left from an arbitrary rate set before would outlive the new one; none
    // means the input runs at the output's rate.
    wanted.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);

    int result;
    do {
        result = sys::tcsetattr(m_fd, TCSANOW, &wanted);
    } while (result != 0 && errno == EINTR);
    struct termios actual;
    // tcsetattr succeeds when any part of the change was taken, so the result is read back.
    if (result != 0 || sys::tcgetattr(m_fd, &actual) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    const tcflag_t checked = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
    // Besides the frame format and speed, this makes sure raw mode took hold: line editing, echo,
    // signal characters or output processing would alter binary data.
    if ((actual.c_cflag & checked) != (wanted.c_cflag & checked) || ::cfgetospeed(&actual) != speed ||
        (actual.c_lflag & (ICANON | ECHO | ISIG)) != 0 || (actual.c_oflag & OPOST) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Must follow tcsetattr, which would overwrite the rate with the one in wanted.
    if (arbitrary && !SetArbitraryBaud(m_fd, dcb.BaudRate)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!ApplyModemLines(m_fd, dcb)) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_dcb = dcb;
    return true;
}

void CommDevice::GetState(DCB& dcb) {
    std::lock_guard<std::mutex> lock(m_lock);
    dcb = m_dcb;
}

// A new mask ends a wait in progress, which succeeds with an event mask of 0. Events and arrivals
// that the new mask leaves out are forgotten, so a later wait cannot report them.
void CommDevice::SetMask(DWORD mask) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_mask = mask;
    m_history &= mask;
    if ((mask & EV_RXCHAR) == 0) m_charArrivals = 0;
    if ((mask & EV_RXFLAG) == 0) m_flagArrivals = 0;
    if (m_wait.active) {
        *m_wait.mask = 0;
        m_wait.active = false;
        Complete(m_wait.overlapped, ERROR_SUCCESS, sizeof(DWORD));
    }
}

DWORD CommDevice::GetMask() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_mask;
}

void CommDevice::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_timeouts = timeouts;
}

void CommDevice::GetTimeouts(COMMTIMEOUTS& timeouts) {
    std::lock_guard<std::mutex> lock(m_lock);
    timeouts = m_timeouts;
}

// ---- operations ----

bool CommDevice::WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped) {
    std::lock_guard<std::mutex> lock(m_lock);
    // m_wait holds a single wait, so a second one is refused while the first is pending.
    if (m_wait.active || eventMask == nullptr || overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ResetEvent(overlapped->hEvent);
    // Events recorded since the last wait satisfy this one at once, so nothing is lost between two
    // waits.
    const DWORD events = TakeEventsLocked();
    if (events != 0) {
        *eventMask = events;
        Complete(overlapped, ERROR_SUCCESS, sizeof(DWORD));
        return true;
    }
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(STATUS_PENDING, std::memory_order_release);
    // The driver needs no wake-up: a wait has no deadline and does not change what is polled.
    // RaiseLocked finds it here when events come.
    m_wait = EventWait{true, overlapped, eventMask, GetCurrentThreadId()};
    SetLastError(ERROR_IO_PENDING);
    return false;
}

// Serves the read from m_input when the queue or the timeouts allow it, otherwise leaves it in
// m_read for the driver. One read can be pending at a time. The caller's buffer must stay valid
// until a pending read completes.
bool CommDevice::Read(void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped) {
    if (overlapped == nullptr || (buffer == nullptr && size != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_read.active) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        ResetEvent(overlapped->hEvent);
        const COMMTIMEOUTS& t = m_timeouts;
        const bool returnAtOnce =
            t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
        // MAXDWORD as the interval has two meanings: with both totals 0 the read returns at once,
        // even empty-handed; with a total set it ends at the first bytes that arrive, or at the
        // deadline.
        const bool firstBytesEnd = t.ReadIntervalTimeout == MAXDWORD && !returnAtOnce;
        auto* target = static_cast<unsigned char*>(buffer);
        // A read of size 0 ends here too, so a pending read still has bytes to get.
        if (m_input.size() >= size || returnAtOnce || (firstBytesEnd && !m_input.empty())) {
            const DWORD count = static_cast<DWORD>(std::min<std::size_t>(size, m_input.size()));
            std::copy_n(m_input.begin(), count, target);
            m_input.erase(m_input.begin(), m_input.begin() + count);
            if (bytesRead != nullptr) *bytesRead = count;
            Complete(overlapped, ERROR_SUCCESS, count);
            return true;
        }
        PendingRead read;
        read.active = true;
        read.overlapped = overlapped;
        read.buffer = target;
        read.size = size;
        read.thread = GetCurrentThreadId();
        read.firstBytesEnd = firstBytesEnd;
        // Worked out in 64 bits, as the product of two DWORD values can exceed 32. A multiplier of
        // 10, a size of 100 and a constant of 500 give 1500 ms. A total of 0 means no deadline.
        const std::uint64_t total =
            static_cast<std::uint64_t>(t.ReadTotalTimeoutMultiplier) * size + t.ReadTotalTimeoutConstant;
        if (total != 0) {
            read.hasTotal = true;
            read.totalDeadline = now + milliseconds(total);
        }
        if (!firstBytesEnd) read.interval = t.ReadIntervalTimeout;
        // Stored before the request is served, since a later store would overwrite the status that
        // Complete sets.
        std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(STATUS_PENDING, std::memory_order_release);
        m_read = read;
        // Bytes already queued are too few to finish the read; they are moved to its buffer now,
        // and the interval timer starts from them.
        ServeReadLocked(now);
    }
    // The driver may be in poll with a timeout worked out before this read existed, so it must
    // compute a new one.
    Wake();
    SetLastError(ERROR_IO_PENDING);
    return false;
}

// Queues a copy of the bytes, so the caller's buffer is free once this returns. Several writes may
// be pending; they go out in the order they were queued. On a hung-up device the write fails at
// once.
bool CommDevice::Write(const void* buffer, DWORD size, OVERLAPPED* overlapped) {
    if (overlapped == nullptr || (buffer == nullptr && size != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ResetEvent(overlapped->hEvent);
        if (m_hungUp) {
            Complete(overlapped, ERROR_GEN_FAILURE, 0);
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(STATUS_PENDING, std::memory_order_release);
        PendingWrite write;
        write.overlapped = overlapped;
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        write.bytes.assign(bytes, bytes + size);
        write.thread = GetCurrentThreadId();
        m_writes.push_back(std::move(write));
        // The output is no longer empty, so a check left from an earlier write must not raise
        // EV_TXEMPTY; WriteDeviceLocked arms it again after the last write.
        m_txCheckDue = false;
        StartFrontWriteLocked(std::chrono::steady_clock::now());
    }
    Wake();
    SetLastError(ERROR_IO_PENDING);
    return false;
}

bool CommDevice::Result(OVERLAPPED* overlapped, DWORD* count, bool wait) {
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    while (!HasOverlappedIoCompleted(overlapped)) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return false;
        }
        WaitForSingleObject(overlapped->hEvent, INFINITE);
    }
    // Complete runs under this lock and touches the block after storing the status. Taking the
    // lock here waits until it has set the event, so the caller may then reuse or free the block.
    std::lock_guard<std::mutex> lock(m_lock);
    if (count != nullptr) *count = overlapped->InternalHigh;
    const DWORD status = std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return false;
    }
    return true;
}

// Ends the read, the writes and the wait that the given thread issued; those of other threads go
// on.
void CommDevice::Cancel(DWORD threadId) {
    std::lock_guard<std::mutex> lock(m_lock);
    AbortLocked(true, true, true, false, threadId);
}

void CommDevice::Purge(DWORD flags) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Unlike Cancel, a purge ends requests of any thread but leaves an event wait pending.
        AbortLocked((flags & PURGE_RXABORT) != 0, (flags & PURGE_TXABORT) != 0, false, true, 0);
        // Received bytes sit both in m_input and in the kernel, so both are emptied. The lock
        // keeps the driver from moving bytes from one to the other in between.
        if (flags & PURGE_RXCLEAR) {
            m_input.clear();
            sys::ioctl(m_fd, TCFLSH, IoctlArgument(TCIFLUSH));
        }
        if (flags & PURGE_TXCLEAR) sys::ioctl(m_fd, TCFLSH, IoctlArgument(TCOFLUSH));
    }
    Wake();
}

void CommDevice::ClearErrors(DWORD* errors, COMSTAT* stat) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (errors != nullptr) *errors = m_errors;
    m_errors = 0;
    if (stat != nullptr) {
        stat->fFlags = 0;
        stat->cbInQue = static_cast<DWORD>(m_input.size());
        std::size_t out = 0;
        // The output count is what the queued writes have not yet handed over plus what the kernel
        // still holds: 100 bytes with 40 done and 25 in the kernel give 85.
        for (const PendingWrite& write : m_writes) out += write.bytes.size() - write.done;
        int queued = 0;
        if (sys::ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0) out += static_cast<std::size_t>(queued);
        stat->cbOutQue = static_cast<DWORD>(out);
    }
}

// threadId counts only when anyThread is false. Aborted requests report the bytes they had already
// moved.
void CommDevice::AbortLocked(bool reads, bool writes, bool waits, bool anyThread, DWORD threadId) {
    if (reads && m_read.active && (anyThread || m_read.thread == threadId)) CompleteReadLocked(ERROR_OPERATION_ABORTED);
    if (waits && m_wait.active && (anyThread || m_wait.thread == threadId)) {
        *m_wait.mask = 0;
        m_wait.active = false;
        Complete(m_wait.overlapped, ERROR_OPERATION_ABORTED, 0);
    }
    if (!writes) return;
    // Noted before the loop erases anything, because the write that becomes the front must then
    // have its timeout started.
    const bool frontAborted = !m_writes.empty() && (anyThread || m_writes.front().thread == threadId);
    for (auto it = m_writes.begin(); it != m_writes.end();) {
        if (anyThread || it->thread == threadId) {
            Complete(it->overlapped, ERROR_OPERATION_ABORTED, static_cast<DWORD>(it->done));
            it = m_writes.erase(it);
        } else {
            ++it;
        }
    }
    if (frontAborted) StartFrontWriteLocked(std::chrono::steady_clock::now());
}

// ---- the driver thread ----

void CommDevice::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        auto now = std::chrono::steady_clock::now();
        // Clearing the flag puts the device back into the poll set; if it is still gone,
        // HangupLocked sets the flag again.
        if (m_hungUp && now >= m_retryAt) m_hungUp = false;
        struct pollfd fds[2] = {{m_wakeRead, POLLIN, 0}, {m_fd, 0, 0}};
        nfds_t count = 1;
        // poll reports a hang-up even when not asked to, so a hung-up device is left out of the
        // set; otherwise each call would return at once and the loop would spin.
        if (!m_hungUp) {
            // Under flow control a full queue stops the polling for input, as readable bytes that
            // cannot be taken would also make poll return at once.
            if (m_input.size() < m_inQueueSize || !InputFlowControlled()) fds[1].events |= POLLIN;
            if (!m_writes.empty()) fds[1].events |= POLLOUT;
            count = 2;
        }
        const int timeout = NextTimeoutLocked(now);
        lock.unlock();
        const int ready = sys::poll(fds, count, timeout);
        // Kept before the lock is taken again, which could change errno.
        const int error = errno;
        lock.lock();
        if (m_stop) break;
        now = std::chrono::steady_clock::now();
        if (ready < 0 && error != EINTR) {
            // The wait gives up the lock while it rests, and Shutdown's notification cuts it
            // short.
            m_stopSignal.wait_for(lock, kPollFailureRest, [this] { return m_stop; });
            continue;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            unsigned char drain[64];
            while (sys::read(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (ready > 0 && count == 2) {
            const short revents = fds[1].revents;
            // Readable bytes go before a hang-up reported with them, so what arrived before the
            // line dropped is not thrown away.
            if (revents & POLLIN) {
                ReadDeviceLocked(now);
            } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
                HangupLocked(now);
            }
            // ReadDeviceLocked may have just found a hang-up and failed the writes, so the flag is
            // tested again.
            if (!m_hungUp && (revents & POLLOUT)) WriteDeviceLocked(now);
        }
        // Runs after the device was served, so bytes that came in time still count before a
        // deadline ends a request.
        TimersLocked(now);
    }
    // Nobody would complete the remaining requests once the driver ends, so they are all aborted
    // here.
    AbortLocked(true, true, true, true, 0);
}

// Gives poll the time to the nearest active deadline: -1 to wait without limit when there is none,
// 0 when one has passed. A wait of 1.2 ms becomes 2.
int CommDevice::NextTimeoutLocked(TimePoint now) {
    bool any = false;
    TimePoint next{};
    auto consider = [&](bool active, TimePoint when) {
        if (!active) return;
        if (!any || when < next) next = when;
        any = true;
    };
    consider(m_read.active && m_read.hasTotal, m_read.totalDeadline);
    consider(m_read.active && m_read.hasInterval, m_read.intervalDeadline);
    consider(!m_writes.empty() && m_writes.front().hasDeadline, m_writes.front().deadline);
    consider(m_txCheckDue, m_txCheckAt);
    consider(m_hungUp, m_retryAt);
    if (!any) return -1;
    if (next <= now) return 0;
    // Rounded up, so the driver never wakes just before a deadline and has to poll again.
    const auto wait = std::chrono::ceil<milliseconds>(next - now).count();
    // The cap keeps the value within int; for a deadline further off the driver wakes after 60 s
    // and works out the rest.
    return static_cast<int>(std::min<long long>(wait, 60000));
}

void CommDevice::ReadDeviceLocked(TimePoint now) {
    unsigned char bytes[4096];
    // Setup may have lowered the size below what is already queued; the inner minimum then gives a
    // room of 0 instead of an unsigned wrap-round.
    const std::size_t room = m_inQueueSize - std::min<std::size_t>(m_inQueueSize, m_input.size());
    // Without flow control a full queue loses what comes, as a UART overrun would.
    const std::size_t want = InputFlowControlled() ? std::min(room, sizeof bytes) : sizeof bytes;
    if (want == 0) return;
    const ssize_t got = sys::read(m_fd, bytes, want);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
        HangupLocked(now);
        return;
    }
    m_hangupReported = false;
    // 80 percent of the queue, rounded up: a size of 4096 gives (32768 + 9) / 10 = 3277.
    const std::size_t threshold = (static_cast<std::size_t>(m_inQueueSize) * 8 + 9) / 10;
    const bool wasBelow = m_input.size() < threshold;
    const std::size_t kept = std::min(room, static_cast<std::size_t>(got));
    std::size_t flags = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        m_input.push_back(bytes[i]);
        if (static_cast<char>(bytes[i]) == m_dcb.EvtChar) ++flags;
    }
    // Counted per byte, not per read, as TakeEventsLocked hands out one arrival for each wait.
    if (m_mask & EV_RXCHAR) m_charArrivals += kept;
    if (m_mask & EV_RXFLAG) m_flagArrivals += flags;
    // Raised only on the step from below the mark to it or above, and judged before a pending read
    // takes bytes out of the queue.
    DWORD events = wasBelow && m_input.size() >= threshold ? EV_RX80FULL : 0;
    if (kept < static_cast<std::size_t>(got)) {
        m_errors |= CE_RXOVER;
        events |= EV_ERR;
    }
    // The read is served before the events go out, so a thread woken by an event finds the bytes
    // already delivered.
    ServeReadLocked(now);
    RaiseLocked(events);
}

bool CommDevice::InputFlowControlled() const {
    return m_dcb.fInX || m_dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
}

// Fails the queued writes and takes the device out of polling for a while. A pending read stays,
// and can still end by its own timeouts or an abort.
void CommDevice::HangupLocked(TimePoint now) {
    m_hungUp = true;
    m_retryAt = now + kHangupRetry;
    for (PendingWrite& write : m_writes) Complete(write.overlapped, ERROR_GEN_FAILURE, static_cast<DWORD>(write.done));
    m_writes.clear();
    // The flag is cleared when bytes are read again, so a device that stays away reports one error
    // and not one at each retry.
    if (m_hangupReported) return;
    m_hangupReported = true;
    m_errors |= CE_IOE;
    RaiseLocked(EV_ERR);
}

// A write's timeout runs from the moment it reaches the front, not from when it was queued. The
// started flag keeps repeated calls from moving the deadline.
void CommDevice::StartFrontWriteLocked(TimePoint now) {
    if (m_writes.empty() || m_writes.front().started) return;
    PendingWrite& front = m_writes.front();
    front.started = true;
    const std::uint64_t total = static_cast<std::uint64_t>(m_timeouts.WriteTotalTimeoutMultiplier) * front.bytes.size() +
                                m_timeouts.WriteTotalTimeoutConstant;
    if (total != 0) {
        front.hasDeadline = true;
        front.deadline = now + milliseconds(total);
    }
}

// Sends as much as the device takes. A partly sent write stays at the front with its done count,
// and the next POLLOUT goes on from there.
void CommDevice::WriteDeviceLocked(TimePoint now) {
    while (!m_writes.empty()) {
        PendingWrite& front = m_writes.front();
        if (front.done < front.bytes.size()) {
            const ssize_t put = sys::write(m_fd, front.bytes.data() + front.done, front.bytes.size() - front.done);
            if (put < 0) {
                if (errno == EAGAIN || errno == EINTR) return;
                // Only the failing write is ended; the loop goes on to try the next one.
                m_errors |= CE_IOE;
                Complete(front.overlapped, ERROR_GEN_FAILURE, static_cast<DWORD>(front.done));
                m_writes.pop_front();
                StartFrontWriteLocked(now);
                continue;
            }
            front.done += static_cast<std::size_t>(put);
            if (front.done < front.bytes.size()) return;
        }
        // Reached when all bytes are handed over, and straight away for a write of size 0.
        Complete(front.overlapped, ERROR_SUCCESS, static_cast<DWORD>(front.done));
        m_writes.pop_front();
        StartFrontWriteLocked(now);
    }
    m_txCheckDue = true;
    m_txCheckAt = now;
    CheckTxEmptyLocked(now);
}

// EV_TXEMPTY means the device has sent its bytes too, so it waits until the kernel's output queue
// is empty. A device that cannot report its queue counts as empty.
void CommDevice::CheckTxEmptyLocked(TimePoint now) {
    if (!m_txCheckDue || now < m_txCheckAt) return;
    int queued = 0;
    if (sys::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
        m_txCheckDue = false;
        RaiseLocked(EV_TXEMPTY);
        return;
    }
    // Look again when the bytes still in the device should have left at the line speed.
    const DWORD baud = m_dcb.BaudRate != 0 ? m_dcb.BaudRate : 9600;
    // Allows 11 bit times for each byte: 960 bytes at 9600 baud give 1100 + 1 = 1101 ms. The added
    // 1 keeps the delay above 0, so the check cannot spin.
    const auto drain = static_cast<long long>(queued) * 11 * 1000 / baud + 1;
    m_txCheckAt = now + milliseconds(drain);
}

void CommDevice::TimersLocked(TimePoint now) {
    if (m_read.active) {
        if ((m_read.hasInterval && now >= m_read.intervalDeadline) || (m_read.hasTotal && now >= m_read.totalDeadline)) {
            // A read that runs out of time is a success with the bytes it has, perhaps none.
            CompleteReadLocked(ERROR_SUCCESS);
        }
    }
    if (!m_writes.empty() && m_writes.front().hasDeadline && now >= m_writes.front().deadline) {
        PendingWrite& front = m_writes.front();
        // A timed-out write also succeeds, so the caller must compare the count with the size.
        // Only the front write has a running deadline, so no other needs a look.
        Complete(front.overlapped, ERROR_SUCCESS, static_cast<DWORD>(front.done));
        m_writes.pop_front();
        StartFrontWriteLocked(now);
    }
    CheckTxEmptyLocked(now);
}

// Called with 0 as well, since arrivals just counted may satisfy the wait even when no other event
// is raised. Without a wait the events stay in m_history for the next WaitEvent.
void CommDevice::RaiseLocked(DWORD events) {
    m_history |= events & m_mask;
    if (!m_wait.active) return;
    const DWORD taken = TakeEventsLocked();
    if (taken == 0) return;
    *m_wait.mask = taken;
    m_wait.active = false;
    Complete(m_wait.overlapped, ERROR_SUCCESS, sizeof(DWORD));
}

// Takes all recorded events but only one arrival of each kind, so three received bytes satisfy
// three waits with EV_RXCHAR.
DWORD CommDevice::TakeEventsLocked() {
    DWORD events = m_history;
    m_history = 0;
    if (m_charArrivals != 0) {
        events |= EV_RXCHAR;
        --m_charArrivals;
    }
    if (m_flagArrivals != 0) {
        events |= EV_RXFLAG;
        --m_flagArrivals;
    }
    return events;
}

// Moves queued bytes into the pending read and ends it when it is full, or at the first bytes if
// firstBytesEnd is set.
void CommDevice::ServeReadLocked(TimePoint now) {
    if (!m_read.active || m_input.empty()) return;
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(m_read.size - m_read.done, m_input.size()));
    std::copy_n(m_input.begin(), count, m_read.buffer + m_read.done);
    m_input.erase(m_input.begin(), m_input.begin() + count);
    m_read.done += count;
    if (m_read.done == m_read.size || m_read.firstBytesEnd) {
        CompleteReadLocked(ERROR_SUCCESS);
        return;
    }
    // The interval starts with the first bytes and is set anew by each later batch, so it measures
    // the silence between them. A value of 0 means no such limit.
    if (count != 0 && m_read.interval != 0) {
        m_read.hasInterval = true;
        m_read.intervalDeadline = now + milliseconds(m_read.interval);
    }
}

// The slot is freed for the next Read; m_read.done still holds the count to report.
void CommDevice::CompleteReadLocked(DWORD status) {
    m_read.active = false;
    Complete(m_read.overlapped, status, m_read.done);
}

}  // namespace platform
