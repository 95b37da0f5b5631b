// The comm thread of the serial link: the shell that runs the port and the clock for
// SerialLinkMachine. It waits on four events and the machine's deadline, turns what happened
// into the machine's events and carries out its actions. Everything here runs on the comm
// thread.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/CommRuts.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "support/Logger.h"

using namespace platform;

namespace {

// Start-up attempts at the first comm-event wait before the loop takes over retrying.
constexpr int kFirstArmAttempts = 10;
// While no comm-event wait is pending the loop wakes this often to arm one again.
constexpr std::uint64_t kRearmIntervalMs = 1000;
// A closing link whose last bytes are still in the port looks again this often, for a port
// that does not report its output running empty.
constexpr std::uint64_t kDrainCheckMs = 20;
constexpr DWORD kReceiveEvents = EV_RXCHAR | EV_RXFLAG | EV_RX80FULL;

void Append(char* line, std::size_t size, const char* text) {
    const std::size_t used = std::strlen(line);
    if (used + 1 < size) std::snprintf(line + used, size - used, "%s", text);
}

}  // namespace

platform::DWORD CCommRuts::CommThread() {
    if (!StartCommThread()) return 1;
    const HANDLE events[4] = {m_hEvShtdwnCommThread, m_hEvExtMsgToSend, m_osStatus.hEvent, m_osWriter.hEvent};
    while (m_machine.CurrentState() != SerialLinkMachine::State::Stopped) {
        if (!m_fCommEventArmed) ArmCommEvent();
        const DWORD result = WaitForMultipleObjectsUntil(4, events, WakeTime());
        const std::uint64_t now = GetTickCount64();
        switch (result) {
        case WAIT_OBJECT_0 + 0:
            DebugString("Event : Shutdown CommThread", 0);
            ResetEvent(m_hEvShtdwnCommThread);
            // What the link has started is finished first: a frame in flight or queued, the
            // EOT after an ACK, the terminal's EOT after ours.
            Carry(m_machine.OnClose(now));
            break;
        case WAIT_OBJECT_0 + 1:
            ResetEvent(m_hEvExtMsgToSend);
            // The controller took a message: what waited goes into the queue, and reading
            // resumes where it was held.
            if (m_fHandOverWaiting.load()) {
                const bool wasHeld = m_fReceiveHeld.load();
                HandOverWaiting();
                if (wasHeld && !m_fReceiveHeld.load()) ReadWaitingBytes();
            }
            if (!m_machine.ReadyToSend() && m_sendQueue.GetMessageCount() > 0) {
                Trace(1, "CCommRuts::handleOutgoingAppRequest: Not in idle, delaying send of message");
            }
            break;
        case WAIT_OBJECT_0 + 2:
            HandleCommEvents();
            break;
        case WAIT_OBJECT_0 + 3:
            ResetEvent(m_osWriter.hEvent);
            DebugString("m_osWriter event occured.", 0);
            HandleWriteCompletion();
            break;
        case WAIT_TIMEOUT:
            // An early wake (re-arming, draining) finds the deadline still ahead.
            if (now >= m_machine.Deadline()) Carry(m_machine.OnTimeout(now));
            break;
        default:
            // A wait that fails would fail again at once: the thread ends instead of spinning.
            ReportError(GetLastError(), "Wait failed, unknown event !!");
            Carry(m_machine.OnClose(now));
            Carry(m_machine.OnTimeout(m_machine.Deadline()));
            break;
        }
        SendWaitingFrames();
        FinishCloseWhenDrained();
    }
    CancelIo(m_hComm);
    m_fThreadRunning = false;
    platform::CloseHandle(m_osStatus.hEvent);
    m_osStatus.hEvent = nullptr;
    DebugString("CommThread stopped.", 0);
    SetEvent(m_hWorkerTransmitReadyEvent);
    return 1;
}

bool CCommRuts::StartCommThread() {
    m_osStatus = OVERLAPPED{};
    m_osStatus.hEvent = CreateEventA(true, false, nullptr);
    if (m_osStatus.hEvent == nullptr) {
        Trace(1, "FATAL:Unable to create event osStatus in CommRuts ReceiveThread");
        // Without it every wait would fail at once; the thread ends and Open reports KORU_ERR_COMM_THREAD_NOT_READY.
        SetEvent(m_hWorkerTransmitReadyEvent);
        return false;
    }
    m_lastOperation = LO_IDLE;
    DebugString("CommThread QVT started.", 0);
    ChangeEventMask(EV_TXEMPTY | EV_RX80FULL, 0);
    m_fCommEventArmed = false;
    for (int attempt = 0; attempt < kFirstArmAttempts && !m_fCommEventArmed; ++attempt) {
        m_dwEvtMask = 0;
        if (WaitCommEvent(m_hComm, &m_dwEvtMask, &m_osStatus)) {
            // Events from before the thread started: the first pass of the loop reads them.
            m_fCommEventArmed = true;
            break;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            m_fCommEventArmed = true;
            break;
        }
        ReportError(error, "WaitCommEvent");
        if (error == ERROR_INVALID_HANDLE) {
            DebugString("INVALID HANDLE #3", 0);
            break;
        }
    }
    m_fThreadRunning = true;
    SetEvent(m_hWorkerTransmitReadyEvent);
    return true;
}

std::uint64_t CCommRuts::WakeTime() const {
    std::uint64_t wake = m_machine.Deadline();
    const std::uint64_t now = GetTickCount64();
    if (!m_fCommEventArmed) wake = std::min(wake, now + kRearmIntervalMs);
    if (m_machine.Closing() && m_machine.Quiet()) wake = std::min(wake, now + kDrainCheckMs);
    return wake;
}

void CCommRuts::Carry(const std::vector<Action>& actions) {
    // An action may feed the machine again (a write that fails at once), which replaces the
    // list it came from.
    const std::vector<Action> taken = actions;
    // The mirrors show the machine's new state before anything it asked for is seen outside.
    m_lastOperation = m_machine.LastOperation();
    m_deadline = m_machine.Deadline();
    for (const Action& action : taken) CarryOne(action);
    m_lastOperation = m_machine.LastOperation();
    m_deadline = m_machine.Deadline();
}

void CCommRuts::CarryOne(const Action& action) {
    using Kind = Action::Kind;
    switch (action.kind) {
    case Kind::WriteFrame:
        WriteFrame(action.bytes);
        break;
    case Kind::WriteControl:
        WriteControlByte(action.byte);
        break;
    case Kind::HandOver:
        DispatchITUMessage(action.bytes);
        break;
    case Kind::Acknowledged:
        break;
    case Kind::ReportError:
        m_fGivenUpMayHaveArrived = action.uncertain;
        if (action.uncertain) Trace(1, "CCommRuts: a copy went unanswered while the terminal answered others: it may have the frame");
        ReportError(static_cast<DWORD>(action.code), action.text.c_str());
        ReportToMainApp(CR_ERROR, action.code);
        break;
    case Kind::Trace:
        Trace(action.level, "%s", action.text.c_str());
        break;
    case Kind::Debug:
        DebugString(action.text.c_str(), 0);
        break;
    case Kind::TraceFrame:
        TraceData(action.text.c_str(), static_cast<std::int32_t>(action.bytes.size()), action.bytes.data(),
                  action.code);
        break;
    case Kind::Stop:
        break;
    }
}

void CCommRuts::SendWaitingFrames() {
    LinkMessage frame;
    while (m_machine.ReadyToSend() && m_sendQueue.GetMessageCount() > 0 && m_sendQueue.GetNextMessage(frame)) {
        Carry(m_machine.OnSend(GetTickCount64(), frame.data, static_cast<std::size_t>(frame.length)));
    }
}

void CCommRuts::FinishCloseWhenDrained() {
    if (!m_machine.Closing() || !m_machine.Quiet() || m_sendQueue.GetMessageCount() > 0) return;
    // The last control byte must have left the port before it closes.
    if (!HasOverlappedIoCompleted(&m_osWriter) || !HasOverlappedIoCompleted(&m_osControl) || !PortOutputEmpty()) return;
    Carry(m_machine.OnDrained(GetTickCount64()));
}

void CCommRuts::ArmCommEvent() {
    m_dwEvtMask = 0;
    // Completing at once also sets the status event, so the loop handles those events next.
    if (WaitCommEvent(m_hComm, &m_dwEvtMask, &m_osStatus) || GetLastError() == ERROR_IO_PENDING) {
        m_fCommEventArmed = true;
    }
}

void CCommRuts::HandleCommEvents() {
    ResetEvent(m_osStatus.hEvent);
    m_fCommEventArmed = false;
    for (;;) {
        const DWORD events = m_dwEvtMask;
        m_dwEvtMask = 0;
        TraceCommEvents(events);
        if (events & EV_ERR) {
            // An overrun lost bytes, not the ones still queued: they are read, and a frame
            // that lost a byte fails its LRC.
            DWORD errors = 0;
            ClearCommError(m_hComm, &errors, nullptr);
            std::snprintf(m_szText, sizeof m_szText, "EV_ERR : %08X  ", errors);
            DebugString(m_szText, 0);
        }
        // Any byte wakes the receiver, not only the DLE of the event character: some drivers
        // and emulators never report it, and a burst of noise is read before it fills the
        // queue.
        if (events & (kReceiveEvents | EV_ERR)) ReadWaitingBytes();
        // Looked at on every pass, not only on EV_TXEMPTY: a driver may not report it, and
        // the mask change before a read clears one that came meanwhile.
        if (m_machine.CurrentState() == SerialLinkMachine::State::Writing && FrameHasLeftThePort()) {
            Carry(m_machine.OnFrameLeftPort(GetTickCount64()));
        }
        m_dwEvtMask = 0;
        if (WaitCommEvent(m_hComm, &m_dwEvtMask, &m_osStatus)) continue;
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            m_fCommEventArmed = true;
            return;
        }
        DebugString("NOT ERROR_IO_PENDING", 0);
        m_dwEvtMask = 0;
        ReportError(error, "WaitCommEvent");
        if (error == ERROR_INVALID_HANDLE) DebugString("INVALID HANDLE #4", 0);
        // The loop arms the wait again, waking every second until it succeeds.
        return;
    }
}

void CCommRuts::TraceCommEvents(platform::DWORD events) {
    char line[200];
    std::snprintf(line, sizeof line, "osStatus1 event(s) [%d] : ", GetLastOperation());
    if (events == 0) Append(line, sizeof line, "Null event ");
    static const struct {
        DWORD bit;
        const char* name;
    } kNames[] = {{EV_RXCHAR, "EV_RXCHAR "}, {EV_RX80FULL, "EV_RX80FULL "}, {EV_TXEMPTY, "EV_TXEMPTY "},
                  {EV_RXFLAG, "EV_RXFLAG "}, {EV_ERR, "EV_ERR "}};
    DWORD unhandled = events;
    for (const auto& name : kNames) {
        if (events & name.bit) Append(line, sizeof line, name.name);
        unhandled &= ~name.bit;
    }
    if (unhandled != 0) {
        std::snprintf(m_szText, sizeof m_szText, "CommEvent 2 unhandled Event = %08x ", unhandled);
        Append(line, sizeof line, m_szText);
    }
    DebugString(line, 0);
}

void CCommRuts::ReadWaitingBytes() {
    // The receive events of bytes about to be read are dropped first: each would wake a pass
    // that finds nothing. A byte that comes after this still raises its own.
    DWORD mask = 0;
    if (GetCommMask(m_hComm, &mask)) {
        SetCommMask(m_hComm, mask & ~kReceiveEvents);
        SetCommMask(m_hComm, mask);
    }
    while (!m_fReceiveHeld.load() && m_machine.CurrentState() != SerialLinkMachine::State::Stopped &&
           ReadNow(m_dwRead) && m_dwRead > 0) {
        ProcessDataReceived_QVT();
        if (m_dwRead < sizeof m_readBuf) return;
    }
}

bool CCommRuts::ReadNow(platform::DWORD& count) {
    // The read time-outs (MAXDWORD, 0, 0) make every read return at once with what the port
    // holds, maybe nothing.
    count = 0;
    if (ReadFile(m_hComm, m_readBuf, sizeof m_readBuf, &count, &m_osReader)) {
        ResetEvent(m_osReader.hEvent);
        m_dwLastReadError = 0;
        return true;
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        if (GetOverlappedResult(m_hComm, &m_osReader, &count, true)) {
            ResetEvent(m_osReader.hEvent);
            m_dwLastReadError = 0;
            return true;
        }
        error = GetLastError();
    }
    ResetEvent(m_osReader.hEvent);
    m_dwLastReadError = error;
    // Some drivers end an immediate read that found nothing with a time-out error.
    if (error != ERROR_TIMEOUT) Trace(1, "Read failed #5, Error = %ld", static_cast<long>(error));
    count = 0;
    return false;
}

void CCommRuts::HandleWriteCompletion() {
    if (m_machine.CurrentState() != SerialLinkMachine::State::Writing) return;
    DWORD written = 0;
    if (GetOverlappedResult(m_hComm, &m_osWriter, &written, false)) {
        if (written >= static_cast<DWORD>(m_writing.length)) {
            // The ACK time-out counts once the frame has left the port (EV_TXEMPTY), unless it
            // already has.
            if (PortOutputEmpty()) Carry(m_machine.OnFrameLeftPort(GetTickCount64()));
            return;
        }
        Trace(1, "CCommRuts: frame write ended after %u of %d bytes", static_cast<unsigned>(written), m_writing.length);
    } else {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return;
        Trace(1, "CCommRuts: frame write failed, error %u", static_cast<unsigned>(error));
    }
    // A write that failed or was cut short brings no output-empty event: the ACK time-out
    // starts now, so the retry step still applies.
    Carry(m_machine.OnFrameLeftPort(GetTickCount64()));
}

bool CCommRuts::SetCommTimeoutValues(platform::DWORD readInterval, platform::DWORD readMultiplier,
                                     platform::DWORD readConstant, platform::DWORD writeMultiplier,
                                     platform::DWORD writeConstant) {
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(m_hComm, &timeouts)) {
        ReportError(GetLastError(), "GetCommTimeouts failed in CommHandler()");
        return false;
    }
    timeouts.ReadIntervalTimeout = readInterval;
    timeouts.ReadTotalTimeoutMultiplier = readMultiplier;
    timeouts.ReadTotalTimeoutConstant = readConstant;
    timeouts.WriteTotalTimeoutMultiplier = writeMultiplier;
    timeouts.WriteTotalTimeoutConstant = writeConstant;
    if (!SetCommTimeouts(m_hComm, &timeouts)) {
        ReportError(GetLastError(), "SetCommTimeouts failed in CommHandler()");
        return false;
    }
    return true;
}

bool CCommRuts::ChangeEventMask(platform::DWORD add, platform::DWORD remove) {
    DWORD mask = 0;
    if (!GetCommMask(m_hComm, &mask)) return false;
    return SetCommMask(m_hComm, (mask | add) & ~remove);
}
