// The sending half of the serial link: framing on the controller thread, and on the comm
// thread the writes, the judging of single handshake bytes and the retransmission of a frame
// that drew a NAK or no answer. The controller thread touches only the send queue and the
// event that wakes the comm thread for it.
#include <cstdio>
#include <cstring>

#include "link/CommRuts.h"
#include "link/SerialFrameEncoder.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "support/Logger.h"

using namespace platform;

namespace {

constexpr int kIdleChecks = 10;
constexpr DWORD kIdleCheckMs = 20;
constexpr DWORD kAckTimeoutMs = 1100;

}  // namespace

bool CCommRuts::SendMessage(const LinkMessage& message) {
    for (int check = 0; check < kIdleChecks; ++check) {
        if (GetLastOperation() == LO_IDLE) break;
        Sleep(kIdleCheckMs);
    }
    if (GetLastOperation() != LO_IDLE) {
        Trace(2, "CCommRuts::SendMessage: GetLastOperation() != LO_IDLE, Collision detected. Ignored for now");
    }
    return SendMessage2(message);
}

bool CCommRuts::SendMessage2(const LinkMessage& message) {
    if (m_hComm == nullptr) Trace(2, "CCommRuts::SendMessage2() ERROR comport not opened!");
    Trace(2, "CCommRuts::SendMessage2() **To ITU: cmd %02X len %d", static_cast<unsigned>(message.data[0]),
          message.length);
    // A message that cannot be framed or queued is reported to the caller instead of being
    // dropped behind a success.
    if (!BuildFrame(message)) return false;
    SetEvent(m_hEvExtMsgToSend);
    return true;
}

bool CCommRuts::BuildFrame(const LinkMessage& message) {
    if (message.length < 0 || message.length > LINK_MESSAGE_DATA_SIZE) {
        Trace(1, "CCommRuts::BuildFrame() message length %d is invalid, message not sent", message.length);
        return false;
    }
    LinkMessage frame;
    const std::size_t length = static_cast<std::size_t>(message.length);
    const std::size_t frameLength = SerialFrameEncoder::Encode(message.data, length, frame.data, sizeof frame.data);
    if (frameLength == 0) {
        Trace(1, "CCommRuts::BuildFrame() message of %d bytes needs a frame of %d bytes, more than %d: message not sent",
              message.length, static_cast<int>(SerialFrameEncoder::FrameLength(message.data, length)),
              LINK_MESSAGE_DATA_SIZE);
        return false;
    }
    frame.length = static_cast<std::int32_t>(frameLength);
    return m_sendQueue.AppendMessage(frame);
}

std::int32_t CCommRuts::SetLastOperation(std::int32_t value) {
    m_lastOperation = value;
    if (value == LO_IDLE && m_sendQueue.GetMessageCount() > 0) SetEvent(m_hEvExtMsgToSend);
    return value;
}

void CCommRuts::handleOutgoingAppRequest() {
    if (m_fResend) {
        m_fTransmitting = true;
        SetLastOperation(LO_WAIT_ACK);
        Trace(1, " no ACK received: Resend of message");
        // The answer may come back before the write call returns, so bytes are watched first.
        ChangeEventMask(EV_RXCHAR, 0);
        WriteFrame(m_lastSent, "WriteFile error %d on resend");
        m_fResend = false;
        return;
    }
    if (GetLastOperation() != LO_IDLE) {
        Trace(1, "CCommRuts::handleOutgoingAppRequest: Not in idle, delaying send of message");
        return;
    }
    LinkMessage frame;
    if (!m_sendQueue.GetNextMessage(frame)) return;
    TraceData(" to  ITU ", frame.length, frame.data, 4);
    m_fTransmitting = true;
    SetLastOperation(LO_WAIT_ACK);
    m_nRetriesLeft = 3;
    m_lastSent = frame;
    ChangeEventMask(EV_RXCHAR, 0);
    WriteFrame(m_lastSent, "WriteFile error %d");
}

void CCommRuts::WriteFrame(const LinkMessage& frame, const char* failureFormat) {
    // The ACK time-out counts from the moment the frame has left the port (EV_TXEMPTY); one
    // still running from an earlier frame or state would fire while a long frame is still
    // going out and put a second copy of it on the line.
    m_dwWaitTimeout = INFINITE;
    if (WriteFile(m_hComm, frame.data, static_cast<DWORD>(frame.length), nullptr, &m_osWriter)) return;
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) return;
    m_fTransmitting = false;
    Trace(1, failureFormat, static_cast<int>(error));
    // No output-empty event follows a write that never started, so the ACK time-out starts
    // here and the retry step still applies.
    m_dwWaitTimeout = kAckTimeoutMs;
}

void CCommRuts::WriteControlByte(const unsigned char* byte) {
    // A block is reused only once its last write is over; a single byte leaves long before
    // the next handshake step, and the port's write time-out bounds the wait in any case.
    if (!HasOverlappedIoCompleted(&m_osControl)) {
        DWORD written = 0;
        GetOverlappedResult(m_hComm, &m_osControl, &written, true);
    }
    WriteFile(m_hComm, byte, 1, nullptr, &m_osControl);
}

bool CCommRuts::FrameHasLeftThePort() {
    // An output-empty event may be left from the control byte written just before the frame.
    return HasOverlappedIoCompleted(&m_osWriter) && PortOutputEmpty();
}

bool CCommRuts::PortOutputEmpty() {
    DWORD errors = 0;
    COMSTAT status{};
    return !ClearCommError(m_hComm, &errors, &status) || status.cbOutQue == 0;
}

void CCommRuts::RetryStep(RetryCause cause) {
    const std::int32_t taken = m_nRetriesLeft--;
    if (taken != 0) {
        m_fResend = true;
        SetEvent(m_hEvExtMsgToSend);
        return;
    }
    if (cause == RetryCause::Nak) {
        ReportError(COMM_ERR_NAK_LIMIT, "Send LRC feil, Retransmittert 3 ganger.");
        ReportToMainApp(CR_ERROR, COMM_ERR_NAK_LIMIT);
        SetLastOperation(LO_IDLE);
        m_dwWaitTimeout = INFINITE;
        return;
    }
    DebugString("Retransmittert maks antall ganger, avbryter sending !!!", 0);
    ReportError(COMM_ERR_NO_ANSWER, "Ikke svar fra terminalen, retransmittert maks antall ganger.");
    ReportToMainApp(CR_ERROR, COMM_ERR_NO_ANSWER);
}

void CCommRuts::HandleHandshakeByte(unsigned char byte, char* line, std::size_t lineSize) {
    const std::int32_t lastOperation = GetLastOperation();
    auto appendByte = [&] {
        char rewritten[256];
        std::snprintf(rewritten, sizeof rewritten, "%s <%02x> ", line, byte);
        std::snprintf(line, lineSize, "%s", rewritten);
    };
    auto append = [&](const char* text) {
        const std::size_t used = std::strlen(line);
        if (used + 1 < lineSize) std::snprintf(line + used, lineSize - used, "%s", text);
    };

    if (lastOperation == LO_WAIT_ACK && byte != ACK && byte != NAK) {
        DebugString("- CCommRuts : Collision detected : unexpected char received while waiting for ACK/NAK", 0);
        appendByte();
        AppendRcvByte(byte);
        SetLastOperation(LO_IDLE);
        m_dwWaitTimeout = INFINITE;
    } else if (lastOperation == LO_WAIT_EOT && byte == EOT) {
        m_dwWaitTimeout = INFINITE;
        append(" EOT ");
        append(" CR_MESSAGE_RECEIVED_1 ");
        DispatchITUMessage(m_rcvMsg);
        SetLastOperation(LO_IDLE);
    } else if (byte == ACK) {
        // A message already acknowledged to the terminal is still handed over, not lost.
        DispatchAcknowledged();
        append(" ACK sender EOT to ITU ");
        WriteControlByte(&EOT);
        m_dwWaitTimeout = INFINITE;
        SetLastOperation(LO_IDLE);
        m_dwRcvLen = 0;
    } else if (byte == NAK) {
        append(" NAK ");
        if (lastOperation == LO_WAIT_ACK) RetryStep(RetryCause::Nak);
    } else {
        appendByte();
        AppendRcvByte(byte);
        DebugString(" - Received one byte from ITU - msg not handled yet", 0);
    }
}
