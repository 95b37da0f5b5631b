// The comm thread of the serial link: its single wait on five events, the comm-event passes,
// read completions, wait time-outs, and the port operations it calls. Everything here runs
// on the comm thread.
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

constexpr int kEventLineSize = 200;
// Start-up attempts at the first comm-event wait before the loop takes over retrying.
constexpr int kFirstArmAttempts = 10;
// While no comm-event wait is pending the loop wakes this often to arm one again.
constexpr DWORD kRearmIntervalMs = 1000;

void Append(char* line, std::size_t size, const char* text) {
    const std::size_t used = std::strlen(line);
    if (used + 1 < size) std::snprintf(line + used, size - used, "%s", text);
}

}  // namespace

platform::DWORD CCommRuts::CommThread() {
    m_osStatus = OVERLAPPED{};
    m_osStatus.hEvent = CreateEventA(true, false, nullptr);
    if (m_osStatus.hEvent == nullptr) {
        Trace(1, "FATAL:Unable to create event osStatus in CommRuts ReceiveThread");
        // Without it every wait would fail at once; the thread ends and Open reports KORU_ERR_COMM_THREAD_NOT_READY.
        SetEvent(m_hWorkerTransmitReadyEvent);
        return 1;
    }
    const HANDLE events[5] = {m_hEvShtdwnCommThread, m_hEvExtMsgToSend, m_osStatus.hEvent, m_osReader.hEvent,
                              m_osWriter.hEvent};

    m_dwWaitTimeout = INFINITE;
    SetLastOperation(LO_IDLE);
    m_fTransmitting = false;
    DebugString("CommThread QVT started.", 0);
    m_readBuf[0] = 0;
    ChangeEventMask(EV_TXEMPTY | EV_RX80FULL, 0);

    m_fCommEventArmed = false;
    for (int attempt = 0; attempt < kFirstArmAttempts && !m_fCommEventArmed; ++attempt) {
        m_dwEvtMask = 0;
        if (WaitCommEvent(m_hComm, &m_dwEvtMask, &m_osStatus)) {
            std::snprintf(m_szText, sizeof m_szText, "CommEvent 1 occured  Event = %08x", m_dwEvtMask);
            DebugString(m_szText, 0);
            continue;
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

    bool resumeWait = false;
    bool closing = false;
    DWORD closeStart = 0;
    while (m_fThreadRunning.load()) {
        if (closing && (LinkIsQuiet() || GetTickCount() - closeStart >= kCloseDrainMs)) {
            StopCommThread();
            break;
        }
        if (!m_fCommEventArmed) ArmCommEvent();
        if (!resumeWait) m_dwWaitStart = GetTickCount();
        resumeWait = false;
        DWORD wait = m_dwWaitTimeout;
        bool earlyWake = false;
        // Protocol time-outs still count from the start of the wait while the loop wakes
        // early, to re-arm the comm-event wait or to end a close.
        if (wait != INFINITE) {
            const DWORD elapsed = GetTickCount() - m_dwWaitStart;
            wait = elapsed >= wait ? 0 : wait - elapsed;
        }
        if (!m_fCommEventArmed && wait > kRearmIntervalMs) {
            wait = kRearmIntervalMs;
            earlyWake = true;
        }
        if (closing) {
            const DWORD elapsed = GetTickCount() - closeStart;
            const DWORD left = elapsed >= kCloseDrainMs ? 0 : kCloseDrainMs - elapsed;
            if (wait > left) {
                wait = left;
                earlyWake = true;
            }
        }
        const DWORD result = WaitForMultipleObjects(5, events, wait);
        if (result == WAIT_TIMEOUT && earlyWake) {
            resumeWait = true;
            continue;
        }
        switch (result) {
        case WAIT_OBJECT_0 + 0:
            DebugString("Event : Shutdown CommThread", 0);
            ResetEvent(m_hEvShtdwnCommThread);
            // What the link has started is finished first: a frame in flight or queued, the
            // EOT after an ACK, the terminal's EOT after ours.
            if (!closing) closeStart = GetTickCount();
            closing = true;
            break;
        case WAIT_OBJECT_0 + 1:
            ResetEvent(m_hEvExtMsgToSend);
            handleOutgoingAppRequest();
            break;
        case WAIT_OBJECT_0 + 2: {
            char line[kEventLineSize];
            HandleCommEvents(line, sizeof line);
            break;
        }
        case WAIT_OBJECT_0 + 3:
            HandleReadCompletion();
            break;
        case WAIT_OBJECT_0 + 4:
            ResetEvent(m_osWriter.hEvent);
            DebugString("m_osWriter event occured.", 0);
            HandleWriteCompletion();
            break;
        case WAIT_TIMEOUT:
            HandleWaitTimeout();
            break;
        case WAIT_FAILED:
            ReportError(GetLastError(), "Wait failed, unknown event !!");
            break;
        default:
            DebugString("Transmit error, unknown event !!", 0);
            break;
        }
    }

    platform::CloseHandle(m_osStatus.hEvent);
    m_osStatus.hEvent = nullptr;
    DebugString("CommThread stopped.", 0);
    SetEvent(m_hWorkerTransmitReadyEvent);
    return 1;
}

bool CCommRuts::LinkIsQuiet() {
    if (GetLastOperation() != LO_IDLE || m_fResend || m_fAcknowledgedPending || m_sendQueue.GetMessageCount() > 0) {
        return false;
    }
    // The last control byte must have left the port before it closes.
    return HasOverlappedIoCompleted(&m_osWriter) && HasOverlappedIoCompleted(&m_osControl) && PortOutputEmpty();
}

void CCommRuts::StopCommThread() {
    if (!LinkIsQuiet()) Trace(1, "CCommRuts: link still busy after %u ms of closing, stopped", kCloseDrainMs);
    // A terminal that keeps repeating its frame never sends the EOT; the frame it had
    // acknowledged is still handed over.
    DispatchAcknowledged();
    CancelIo(m_hComm);
    m_fThreadRunning = false;
}

void CCommRuts::ArmCommEvent() {
    m_dwEvtMask = 0;
    // Completing at once also sets the status event, so the loop handles those events next.
    if (WaitCommEvent(m_hComm, &m_dwEvtMask, &m_osStatus) || GetLastError() == ERROR_IO_PENDING) {
        m_fCommEventArmed = true;
    }
}

void CCommRuts::HandleCommEvents(char* line, std::size_t lineSize) {
    std::snprintf(line, lineSize, "osStatus1 event(s) [%d] \n", GetLastOperation());
    DebugString(line, 0);
    ResetEvent(m_osStatus.hEvent);
    m_fCommEventArmed = false;

    for (;;) {
        Append(line, lineSize, ": ");
        DWORD events = m_dwEvtMask;
        m_dwEvtMask = 0;
        if (events == 0) Append(line, lineSize, "Null event ");

        if (events & EV_RXCHAR) {
            Append(line, lineSize, "EV_RXCHAR ");
            ChangeEventMask(0, EV_RXCHAR);
            if (ReadSerialData(1, true)) {
                ResetEvent(m_osReader.hEvent);
                HandleHandshakeByte(m_readBuf[0], line, lineSize);
            } else {
                Trace(1, "Read failed #5, Error = %ld", static_cast<long>(m_dwLastReadError));
            }
        }
        if (events & EV_RX80FULL) Append(line, lineSize, "EV_RX80FULL ");
        if (events & EV_TXEMPTY) {
            Append(line, lineSize, "EV_TXEMPTY ");
            if (GetLastOperation() == LO_WAIT_ACK && FrameHasLeftThePort()) {
                m_dwWaitTimeout = 1100;
                m_fTransmitting = false;
            }
        }
        if (events & EV_RXFLAG) {
            Append(line, lineSize, "EV_RXFLAG ");
            if (m_fTransmitting) {
                PurgeComm(m_hComm, PURGE_TXABORT | PURGE_RXABORT);
                Append(line, lineSize, "Receiving while transmitting !!! ");
                Trace(1, "%s", line);
                m_fTransmitting = false;
            } else {
                ReadWaitingBytes(line, lineSize);
            }
        }
        if (events & EV_ERR) {
            DWORD errors = 0;
            ClearCommError(m_hComm, &errors, nullptr);
            std::snprintf(m_szText, sizeof m_szText, "EV_ERR : %08X  ", errors);
            Append(line, lineSize, m_szText);
            PurgeComm(m_hComm, PURGE_RXCLEAR);
        }
        const DWORD unhandled = events & ~(EV_RXCHAR | EV_RX80FULL | EV_TXEMPTY | EV_RXFLAG | EV_ERR);
        if (unhandled != 0) {
            std::snprintf(m_szText, sizeof m_szText, "CommEvent 2 unhandled Event = %08x ", unhandled);
            Append(line, lineSize, m_szText);
        }
        DebugString(line, 0);
        std::snprintf(line, lineSize, "WaitComEvent(s) [%d] ", GetLastOperation());

        m_dwEvtMask = 0;
        if (WaitCommEvent(m_hComm, &m_dwEvtMask, &m_osStatus)) {
            DebugString("staying in wloop", 0);
            continue;
        }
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

void CCommRuts::ReadWaitingBytes(char* line, std::size_t lineSize) {
    // Everything the driver holds is taken in one pass, in pieces the receive buffer has room
    // for, so a backlog of noise cannot outgrow the events that would read it. The events of
    // the other DLEs among those bytes are dropped first: left, each would read on into
    // bytes meant for the handshake, such as the terminal's EOT.
    ChangeEventMask(0, EV_RXFLAG);
    ChangeEventMask(EV_RXFLAG, 0);
    for (;;) {
        const DWORD request = static_cast<DWORD>(std::max(1, RCV_BUF_SIZE - m_dwRcvLen));
        if (!ReadSerialData(request, false)) {
            if (m_dwLastReadError != ERROR_IO_PENDING) {
                Append(line, lineSize, " read failed #6 ");
                DebugString(line, 0);
            }
            return;
        }
        ResetEvent(m_osReader.hEvent);
        DebugString(line, 0);
        line[0] = '\0';
        // The bytes behind this event may have come with an earlier one's read.
        if (m_dwRead == 0) return;
        ProcessDataReceived_QVT();
        if (m_dwRead < request || m_fWaitingOnRead || GetLastOperation() != LO_IDLE) return;
    }
}

void CCommRuts::HandleReadCompletion() {
    std::snprintf(m_szText, sizeof m_szText, "m_osReaderEvent occured [%d]", GetLastOperation());
    DebugString(m_szText, 0);
    if (!HasOverlappedIoCompleted(&m_osReader)) DebugString("Overlapped IO NOT Completed", 0);
    if (GetOverlappedResult(m_hComm, &m_osReader, &m_dwRead, false)) {
        std::snprintf(m_szText, sizeof m_szText, "after GetOverlappedResult, dwRead=%d, InternalHigh=%d",
                      static_cast<int>(m_dwRead), static_cast<int>(m_osReader.InternalHigh));
        DebugString(m_szText, 0);
        if (!ResetEvent(m_osReader.hEvent)) {
            std::snprintf(m_szText, sizeof m_szText, "ResetEvent(m_osReader.hEvent) error (1)  %ld",
                          static_cast<long>(GetLastError()));
            DebugString(m_szText, 0);
        }
        m_fWaitingOnRead = false;
        ProcessDataReceived_QVT();
        return;
    }
    const DWORD error = GetLastError();
    std::snprintf(m_szText, sizeof m_szText, "GetOverlappedResult, GetLastError=%d", static_cast<int>(error));
    DebugString(m_szText, 0);
    if (error != ERROR_IO_INCOMPLETE) ResetEvent(m_osReader.hEvent);
    ReportError(error, "GetOverlappedResult m_osReader ");
}

void CCommRuts::HandleWriteCompletion() {
    // A frame write that failed or was cut short brings no output-empty event, so the ACK
    // time-out starts here and the retry step still applies.
    if (GetLastOperation() != LO_WAIT_ACK || !m_fTransmitting || m_dwWaitTimeout != INFINITE) return;
    DWORD written = 0;
    if (GetOverlappedResult(m_hComm, &m_osWriter, &written, false)) {
        if (written >= static_cast<DWORD>(m_lastSent.length)) return;
        Trace(1, "CCommRuts: frame write ended after %u of %d bytes", static_cast<unsigned>(written), m_lastSent.length);
    } else {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return;
        Trace(1, "CCommRuts: frame write failed, error %u", static_cast<unsigned>(error));
    }
    m_fTransmitting = false;
    m_dwWaitTimeout = 1100;
}

void CCommRuts::HandleWaitTimeout() {
    DWORD mask = 0;
    if (!GetCommMask(m_hComm, &mask)) {
        DebugString("GetCommEventMask Error ", 0);
    } else if ((mask & EV_RXFLAG) == 0) {
        SetCommMask(m_hComm, mask | EV_RXFLAG);
    }
    std::snprintf(m_szText, sizeof m_szText, "Wait timeout. [%d]", GetLastOperation());
    DebugString(m_szText, 0);
    const std::int32_t lastOperation = GetLastOperation();
    bool received = false;
    if (lastOperation == LO_WAIT_ACK) {
        RetryStep(RetryCause::Timeout);
    } else if (lastOperation == LO_WAIT_EOT) {
        ChangeEventMask(0, EV_RXCHAR);
        std::snprintf(m_szText, sizeof m_szText, "ReportToMainApp : CR_MESSAGE_RECEIVED_3, m_dwRcvLen=%d", m_dwRcvLen);
        DebugString(m_szText, 0);
        DispatchITUMessage(m_rcvMsg);
    } else if (lastOperation == LO_RECEIVING) {
        // A repetition of the acknowledged frame that stopped arriving does not cost the
        // original.
        DispatchAcknowledged();
        received = AbandonWaitingRead();
    }
    m_dwWaitTimeout = INFINITE;
    SetLastOperation(LO_IDLE);
    if (received) ProcessDataReceived_QVT();
}

bool CCommRuts::AbandonWaitingRead() {
    // Left pending, the read would take the first bytes of the next frame and lose them when
    // the next read cancels it.
    if (!m_fWaitingOnRead) return false;
    CancelIo(m_hComm);
    m_fCommEventArmed = false;
    m_fWaitingOnRead = false;
    DWORD count = 0;
    GetOverlappedResult(m_hComm, &m_osReader, &count, true);
    ResetEvent(m_osReader.hEvent);
    m_dwRead = count <= sizeof m_readBuf ? count : 0;
    return m_dwRead > 0;
}

bool CCommRuts::ReadSerialData(platform::DWORD NOBTR, bool Wait) {
    if (NOBTR != 1) {
        std::snprintf(m_szText, sizeof m_szText, "ReadSerialData, m_fWaitingOnRead = %d, NOBTR=%d  Wait=%d",
                      m_fWaitingOnRead ? 1 : 0, static_cast<int>(NOBTR), Wait ? 1 : 0);
        DebugString(m_szText, 0);
    }
    if (NOBTR > sizeof m_readBuf) NOBTR = sizeof m_readBuf;
    if (m_fWaitingOnRead) {
        // Cancels every operation this thread has pending on the port, the comm-event wait
        // included; a cancelled wait comes back as a pass with no events and is armed again.
        CancelIo(m_hComm);
        m_fCommEventArmed = false;
        m_fWaitingOnRead = false;
    }
    if (Wait) {
        SetCommTimeoutValues(10, 1, 10000, 10, 1000);
    } else {
        SetCommTimeoutValues(MAXDWORD, 0, 0, 10, 1000);
    }
    m_dwRead = 0;
    if (ReadFile(m_hComm, m_readBuf, NOBTR, &m_dwRead, &m_osReader)) {
        m_dwLastReadError = 0;
        return true;
    }
    m_dwLastReadError = GetLastError();
    m_fWaitingOnRead = m_dwLastReadError == ERROR_IO_PENDING;
    return false;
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
