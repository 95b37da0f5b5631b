/*
 * Emulates overlapped serial I/O in memory. A read or event wait that can be answered at once
 * completes its OVERLAPPED block directly; otherwise the block is parked in the one open
 * CommDevice until fed bytes, a write, a mask change, a cancel or the close completes it.
 * g_openLock guards the pointer to the device and the device's own lock guards its contents; code
 * that needs both takes g_openLock first. Calls made with a port handle are counted in g_calls,
 * which AwaitQuiet watches to see when the link has settled.
 */
#include "FakeSerialPort.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/SerialPort.h"

namespace platform {

// State of one opened port, created by CreateFileA and deleted by CloseHandle, so the recorded
// writes and masks start empty with each open.
struct CommDevice {
    std::mutex lock;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    DWORD mask = 0;
    // Events not yet reported: every byte and every event character completes a wait of
    // its own, as a burst on the line would.
    DWORD unreportedChars = 0;
    DWORD unreportedFlags = 0;
    // A flag and not a count: several writes before the next wait are reported as one EV_TXEMPTY.
    bool unreportedTxEmpty = false;
    std::deque<unsigned char> input;
    // The parked blocks and buffers belong to the caller and must stay valid until completion. A
    // null block means nothing is pending, and its companion fields then have no meaning.
    OVERLAPPED* waitBlock = nullptr;
    DWORD* waitMask = nullptr;
    OVERLAPPED* readBlock = nullptr;
    unsigned char* readBuffer = nullptr;
    DWORD readSize = 0;
    std::string written;
    std::vector<DWORD> masks;
};

}  // namespace platform

using namespace platform;

namespace {

std::mutex g_openLock;
CommDevice* g_port = nullptr;
std::atomic<std::uint64_t> g_calls{0};

// Clears the outcome of the block's previous use. It runs even for operations that finish at once,
// so that Complete starts from a pending block with its event reset.
void Begin(OVERLAPPED* block) {
    std::atomic_ref<ULONG_PTR>(block->Internal).store(STATUS_PENDING, std::memory_order_release);
    block->InternalHigh = 0;
    ResetEvent(block->hEvent);
}

void Complete(OVERLAPPED* block, DWORD status, DWORD count) {
    // The count goes in before the release store of the status, so a thread that sees the final
    // status without holding the lock also sees the count. The event comes last, so a woken waiter
    // finds the block finished.
    block->InternalHigh = count;
    std::atomic_ref<ULONG_PTR>(block->Internal).store(status, std::memory_order_release);
    SetEvent(block->hEvent);
}

// Moves at most size bytes out of the queue; the rest stay for the next read.
DWORD Take(CommDevice& port, unsigned char* buffer, DWORD size) {
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(size, port.input.size()));
    for (DWORD i = 0; i < count; ++i) {
        buffer[i] = port.input.front();
        port.input.pop_front();
    }
    return count;
}

// The events of the next wait, taken from what is not yet reported.
DWORD NextEventsLocked(CommDevice& port) {
    DWORD events = 0;
    // One call reports at most one byte and one event character. After 5 bytes with one event
    // character among them, the first wait gets EV_RXCHAR and EV_RXFLAG together and the next four
    // get EV_RXCHAR alone.
    if ((port.mask & EV_RXCHAR) != 0 && port.unreportedChars > 0) {
        events |= EV_RXCHAR;
        --port.unreportedChars;
    }
    if ((port.mask & EV_RXFLAG) != 0 && port.unreportedFlags > 0) {
        events |= EV_RXFLAG;
        --port.unreportedFlags;
    }
    if ((port.mask & EV_TXEMPTY) != 0 && port.unreportedTxEmpty) {
        events |= EV_TXEMPTY;
        port.unreportedTxEmpty = false;
    }
    return events;
}

// The caller holds port.lock. Without a parked wait the events stay unreported and the next
// WaitCommEvent picks them up; with one, a single wait is completed, whatever the number of bytes.
void DeliverLocked(CommDevice& port) {
    if (port.waitBlock == nullptr) return;
    const DWORD events = NextEventsLocked(port);
    if (events == 0) return;
    *port.waitMask = events;
    Complete(port.waitBlock, 0, 0);
    port.waitBlock = nullptr;
}

// Ends a parked wait with an event mask of 0. The status tells the waiter why: 0 after a mask
// change, ERROR_OPERATION_ABORTED after a cancel, a close or a newer wait.
void AbortWaitLocked(CommDevice& port, DWORD status) {
    if (port.waitBlock == nullptr) return;
    *port.waitMask = 0;
    Complete(port.waitBlock, status, 0);
    port.waitBlock = nullptr;
}

void AbortReadLocked(CommDevice& port) {
    if (port.readBlock == nullptr) return;
    Complete(port.readBlock, ERROR_OPERATION_ABORTED, 0);
    port.readBlock = nullptr;
}

bool Valid(HCOMM port) {
    // Counted before the check, so a call with a bad handle also counts as activity for
    // AwaitQuiet.
    ++g_calls;
    if (port == nullptr || port == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

}  // namespace

namespace fakeport {

void Feed(const std::uint8_t* bytes, std::size_t size) {
    std::lock_guard<std::mutex> open(g_openLock);
    if (g_port == nullptr || size == 0) return;
    CommDevice& port = *g_port;
    std::lock_guard<std::mutex> guard(port.lock);
    port.input.insert(port.input.end(), bytes, bytes + size);
    if (port.readBlock != nullptr) {
        // The read gets what fits and the rest stays queued: with room for 4 and 10 bytes fed, 6
        // remain. All 10 still count as unreported characters below.
        Complete(port.readBlock, 0, Take(port, port.readBuffer, port.readSize));
        port.readBlock = nullptr;
    }
    // Bytes that arrive while EV_RXCHAR is masked out are queued but not counted, so enabling the
    // event later does not report them.
    if ((port.mask & EV_RXCHAR) != 0) port.unreportedChars += static_cast<DWORD>(size);
    if ((port.mask & EV_RXFLAG) != 0) {
        port.unreportedFlags += static_cast<DWORD>(
            std::count(bytes, bytes + size, static_cast<std::uint8_t>(port.dcb.EvtChar)));
    }
    DeliverLocked(port);
}

void AwaitQuiet() {
    // Quiet means that one sleep of at least 300 microseconds passed without a counted call; each
    // new call starts another round.
    std::uint64_t seen = g_calls.load();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        const std::uint64_t now = g_calls.load();
        if (now == seen) return;
        seen = now;
    }
}

std::string Written() {
    std::lock_guard<std::mutex> open(g_openLock);
    // The record goes away with the device, so it has to be fetched before the link closes the
    // port.
    if (g_port == nullptr) return {};
    std::lock_guard<std::mutex> guard(g_port->lock);
    return g_port->written;
}

std::vector<DWORD> MasksSet() {
    std::lock_guard<std::mutex> open(g_openLock);
    if (g_port == nullptr) return {};
    std::lock_guard<std::mutex> guard(g_port->lock);
    return g_port->masks;
}

bool IsOpen() {
    std::lock_guard<std::mutex> open(g_openLock);
    return g_port != nullptr;
}

}  // namespace fakeport

namespace platform {

// Name and access arguments are ignored. A second open fails with ERROR_ACCESS_DENIED, as for a
// COM port already in use.
HCOMM CreateFileA(const char*, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    std::lock_guard<std::mutex> open(g_openLock);
    if (g_port != nullptr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    g_port = new CommDevice;
    return g_port;
}

bool CloseHandle(HCOMM port) {
    if (!Valid(port)) return false;
    // Held until the device is deleted, so that Feed, Written and MasksSet cannot be using it
    // meanwhile. The link's calls take only the device lock and must have ended before the close.
    std::lock_guard<std::mutex> open(g_openLock);
    {
        // This inner scope releases the device lock before delete destroys the mutex. Parked
        // operations are completed first, so their waiters wake up.
        std::lock_guard<std::mutex> guard(port->lock);
        AbortWaitLocked(*port, ERROR_OPERATION_ABORTED);
        AbortReadLocked(*port);
    }
    delete port;
    g_port = nullptr;
    return true;
}

bool SetupComm(HCOMM port, DWORD, DWORD) { return Valid(port); }

bool BuildCommDCBA(const char* definition, DCB* dcb) {
    if (definition == nullptr || dcb == nullptr) return false;
    // Only the speed is read: "baud=9600 parity=N" sets BaudRate to 9600 and leaves the parity as
    // it was.
    const char* baud = std::strstr(definition, "baud=");
    if (baud != nullptr) dcb->BaudRate = static_cast<DWORD>(std::strtoul(baud + 5, nullptr, 10));
    dcb->fBinary = 1;
    return true;
}

bool SetCommState(HCOMM port, const DCB* dcb) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    port->dcb = *dcb;
    return true;
}

bool GetCommState(HCOMM port, DCB* dcb) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    *dcb = port->dcb;
    return true;
}

bool SetCommMask(HCOMM port, DWORD eventMask) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    port->masks.push_back(eventMask);
    port->mask = eventMask;
    // Events switched off lose their backlog, so switching them on again starts from zero.
    if ((eventMask & EV_RXCHAR) == 0) port->unreportedChars = 0;
    if ((eventMask & EV_RXFLAG) == 0) port->unreportedFlags = 0;
    if ((eventMask & EV_TXEMPTY) == 0) port->unreportedTxEmpty = false;
    // As in Win32, a mask change completes a pending wait successfully with an event mask of 0.
    AbortWaitLocked(*port, 0);
    return true;
}

bool GetCommMask(HCOMM port, DWORD* eventMask) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    *eventMask = port->mask;
    return true;
}

bool SetCommTimeouts(HCOMM port, const COMMTIMEOUTS* timeouts) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    port->timeouts = *timeouts;
    return true;
}

bool GetCommTimeouts(HCOMM port, COMMTIMEOUTS* timeouts) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    *timeouts = port->timeouts;
    return true;
}

bool WaitCommEvent(HCOMM port, DWORD* eventMask, OVERLAPPED* overlapped) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    Begin(overlapped);
    const DWORD events = NextEventsLocked(*port);
    if (events != 0) {
        *eventMask = events;
        Complete(overlapped, 0, 0);
        return true;
    }
    // Only one wait can be parked, so a newer one aborts the older.
    AbortWaitLocked(*port, ERROR_OPERATION_ABORTED);
    port->waitBlock = overlapped;
    port->waitMask = eventMask;
    SetLastError(ERROR_IO_PENDING);
    return false;
}

// Bytes already queued complete a read at once, as if its interval time-out had passed;
// with none it waits for the next bytes fed, unless the time-outs ask for an immediate return.
bool ReadFile(HCOMM port, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    Begin(overlapped);
    const COMMTIMEOUTS& t = port->timeouts;
    // This combination is the Win32 setting for a read that returns at once with whatever is
    // queued, even 0 bytes.
    const bool immediate =
        t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    if (!port->input.empty() || immediate) {
        const DWORD count = Take(*port, static_cast<unsigned char*>(buffer), bytesToRead);
        if (bytesRead != nullptr) *bytesRead = count;
        Complete(overlapped, 0, count);
        return true;
    }
    AbortReadLocked(*port);
    port->readBlock = overlapped;
    port->readBuffer = static_cast<unsigned char*>(buffer);
    port->readSize = bytesToRead;
    SetLastError(ERROR_IO_PENDING);
    return false;
}

bool WriteFile(HCOMM port, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    if (bytesWritten != nullptr) *bytesWritten = 0;
    Begin(overlapped);
    port->written.append(static_cast<const char*>(buffer), bytesToWrite);
    // The block is already complete when the call returns false with ERROR_IO_PENDING, so the
    // caller collects the count through GetOverlappedResult.
    Complete(overlapped, 0, bytesToWrite);
    if ((port->mask & EV_TXEMPTY) != 0) port->unreportedTxEmpty = true;
    DeliverLocked(*port);
    SetLastError(ERROR_IO_PENDING);
    return false;
}

// The fake port never fails to open.
void GetCreateFileFailure(char* out, DWORD size) {
    if (out != nullptr && size > 0) out[0] = '\0';
}

bool GetOverlappedResult(HCOMM port, OVERLAPPED* overlapped, DWORD* bytesTransferred, bool) {
    if (!Valid(port)) return false;
    const DWORD status = static_cast<DWORD>(std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire));
    // The wait argument is unused: a pending block gives ERROR_IO_INCOMPLETE at once.
    if (status == STATUS_PENDING) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return false;
    }
    if (bytesTransferred != nullptr) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (status != 0) {
        SetLastError(status);
        return false;
    }
    return true;
}

bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped) {
    // atomic_ref needs a non-const object, hence the cast; the value is only loaded. The acquire
    // pairs with the release store in Complete.
    return std::atomic_ref<ULONG_PTR>(const_cast<ULONG_PTR&>(overlapped->Internal)).load(std::memory_order_acquire) !=
           STATUS_PENDING;
}

bool CancelIo(HCOMM port) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    // Queued bytes and unreported events survive a cancel; only the parked operations end.
    AbortWaitLocked(*port, ERROR_OPERATION_ABORTED);
    AbortReadLocked(*port);
    return true;
}

bool PurgeComm(HCOMM port, DWORD flags) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    if (flags & PURGE_RXABORT) AbortReadLocked(*port);
    // The unreported event counts stay, so a later wait can still report EV_RXCHAR with an empty
    // queue.
    if (flags & PURGE_RXCLEAR) port->input.clear();
    return true;
}

bool ClearCommError(HCOMM port, DWORD* errors, COMSTAT* stat) {
    if (!Valid(port)) return false;
    std::lock_guard<std::mutex> guard(port->lock);
    if (errors != nullptr) *errors = 0;
    if (stat != nullptr) {
        *stat = COMSTAT{};
        // The queue length is the only status filled in; the other fields are zero and no line
        // error is ever reported.
        stat->cbInQue = static_cast<DWORD>(port->input.size());
    }
    return true;
}

}  // namespace platform
