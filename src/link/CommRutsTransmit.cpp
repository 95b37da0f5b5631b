// The sending half of the serial link: framing on the controller thread, and on the comm
// thread the writes the machine asks for. When a frame is written again, and what an answer
// means, is the machine's to decide. The controller thread touches only the send queue and
// the event that wakes the comm thread for it.
#include <cstdio>
#include <cstring>

#include "link/CommRuts.h"
#include "link/SerialFrameEncoder.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "support/Logger.h"

using namespace platform;

namespace {

constexpr int kIdleChecks = 10;
constexpr DWORD kIdleCheckMs = 20;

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

void CCommRuts::WriteFrame(const std::vector<unsigned char>& frame) {
    // The port reads the frame until its write has ended, so an earlier write (cut off by an
    // abort, or ended by the port's write time-out) is finished before the buffer is reused.
    if (!HasOverlappedIoCompleted(&m_osWriter)) {
        DWORD written = 0;
        GetOverlappedResult(m_hComm, &m_osWriter, &written, true);
    }
    m_writing.length = static_cast<std::int32_t>(std::min<std::size_t>(frame.size(), sizeof m_writing.data));
    std::memcpy(m_writing.data, frame.data(), static_cast<std::size_t>(m_writing.length));
    if (WriteFile(m_hComm, m_writing.data, static_cast<DWORD>(m_writing.length), nullptr, &m_osWriter)) return;
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) return;
    Trace(1, "WriteFile error %d", static_cast<int>(error));
    // No output-empty event follows a write that never started: the ACK time-out starts now.
    Carry(m_machine.OnFrameLeftPort(GetTickCount64()));
}

void CCommRuts::WriteControlByte(unsigned char byte) {
    // A block is reused only once its last write is over; a single byte leaves long before
    // the next handshake step, and the port's write time-out bounds the wait in any case.
    if (!HasOverlappedIoCompleted(&m_osControl)) {
        DWORD written = 0;
        GetOverlappedResult(m_hComm, &m_osControl, &written, true);
    }
    m_controlByte = byte;
    WriteFile(m_hComm, &m_controlByte, 1, nullptr, &m_osControl);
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
