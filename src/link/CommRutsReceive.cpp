// The receiving half of the serial link's shell: the bytes read off the port go to the
// machine with their trace, and a message the machine hands over goes to the controller.
// Which frame is new, repeated or owed is the machine's to decide. Everything here runs on
// the comm thread.
#include "link/CommRuts.h"

#include <algorithm>
#include <cstring>

#include "link/SerialTraceMask.h"
#include "platform/Clock.h"
#include "support/Logger.h"

using namespace platform;

static_assert(CCommRuts::RCV_BUF_SIZE <= CCommRuts::READ_BUF_SIZE, "the trace context fits behind any read");

void CCommRuts::ProcessDataReceived_QVT() {
    TraceReceived();
    Carry(m_machine.OnBytes(GetTickCount64(), m_readBuf, m_dwRead));
    // Only the frame still arriving is context for the next read's trace.
    if (!m_machine.FrameArriving()) {
        m_dwRcvLen = 0;
        return;
    }
    const std::int32_t read = static_cast<std::int32_t>(std::min<DWORD>(m_dwRead, READ_BUF_SIZE));
    if (read > RCV_BUF_SIZE - m_dwRcvLen) {
        // Keep the newest bytes; a frame that long is given up by the machine in any case.
        const std::int32_t kept = std::min(read, RCV_BUF_SIZE);
        std::memcpy(m_rcvBuf, m_readBuf + read - kept, static_cast<std::size_t>(kept));
        m_dwRcvLen = kept;
        return;
    }
    std::memcpy(m_rcvBuf + m_dwRcvLen, m_readBuf, static_cast<std::size_t>(read));
    m_dwRcvLen += read;
}

void CCommRuts::TraceReceived() {
    // The bytes held from earlier reads tell where a card number split across reads goes on.
    unsigned char shown[sizeof m_readBuf];
    const int shownLength = static_cast<int>(m_dwRead < sizeof m_readBuf ? m_dwRead : sizeof m_readBuf);
    SerialTraceMask::MaskFrames(m_rcvBuf, std::min(m_dwRcvLen, RCV_BUF_SIZE), m_readBuf, shownLength, shown);
    TraceShownData("CCommRuts::ProcessDataReceived_QVT() from ITU ", shownLength, shown, 5);
}

void CCommRuts::DispatchITUMessage(const std::vector<unsigned char>& body) {
    LinkMessage message;
    message.length = static_cast<std::int32_t>(std::min<std::size_t>(body.size(), LINK_MESSAGE_DATA_SIZE));
    if (message.length > 0) std::memcpy(message.data, body.data(), static_cast<std::size_t>(message.length));
    m_handOverWaiting.push_back(message);
    HandOverWaiting();
}

bool CCommRuts::HandOverWaiting() {
    while (!m_handOverWaiting.empty() && m_rcvQueue.GetMessageCount() < QUEUE_CAPACITY) {
        m_rcvQueue.AppendMessage(m_handOverWaiting.front());
        m_handOverWaiting.pop_front();
        ReportToMainApp(CR_MESSAGE_RECEIVED, 0);
    }
    const bool held = m_handOverWaiting.size() >= kHandOverBacklog;
    if (held && !m_fReceiveHeld.load()) {
        Trace(1, "CCommRuts: %d messages wait for the controller; reading held", static_cast<int>(m_handOverWaiting.size()));
    }
    m_fReceiveHeld = held;
    m_fHandOverWaiting = !m_handOverWaiting.empty();
    return m_handOverWaiting.empty();
}
