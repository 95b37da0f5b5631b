// The receiving half of the serial link: assembling frames from the bytes read off the
// port, the LRC check with its ACK or NAK, and the hand-over of a message to the controller.
// The frame grammar is SerialFrameDecoder's; this file keeps the port and timer actions
// around it. Everything here runs on the comm thread.
#include "link/CommRuts.h"

#include <algorithm>
#include <cstring>

#include "link/SerialTraceMask.h"
#include "platform/Event.h"
#include "support/Logger.h"

using namespace platform;

static_assert(CCommRuts::RCV_BUF_SIZE <= static_cast<int>(SerialFrameDecoder::kMaxPayload) &&
                  CCommRuts::RCV_BUF_SIZE <= LINK_MESSAGE_DATA_SIZE,
              "a frame body assembled from the receive buffer always fits the decoder and a message");

void CCommRuts::ProcessDataReceived_QVT() {
    if (m_dwRead == 0) {
        Trace(1, "CCommRuts::ProcessDataReceived_QVT() from ITU, length is 0!!!");
        DispatchAcknowledged();
        m_rcvMsg.length = 0;
        m_dwRcvLen = 0;
        SetLastOperation(LO_IDLE);
        return;
    }
    TraceReceived();
    if (!AppendReceived()) return;

    const ReceiveScan scan = ScanReceived();
    if (scan.frameComplete && GetLastOperation() != LO_WAIT_ACK) {
        if (!ChangeEventMask(EV_RXFLAG, 0)) DebugString("GetCommEventMask Error ", 0);
        if (scan.lrcMatched) {
            AcknowledgeFrame();
            return;
        }
        m_rcvMsg.length = 0;
        m_dwRcvLen = 0;
        SetLastOperation(LO_IDLE);
        TraceData("Wrong LRC ", scan.frameLength, m_rcvBuf + scan.frameStart, 6);
        DebugString("NAK to ITU  (1) <15> \n", 0);
        WriteControlByte(&NAK);
    } else if (!scan.frameComplete && !scan.stxSeen) {
        // No frame was opened: only a DLE at the very end may still start one, and nothing
        // before it can belong to a frame, so it alone is kept.
        if (m_rcvBuf[m_dwRcvLen - 1] == DLE) {
            m_rcvBuf[0] = DLE;
            m_dwRcvLen = 1;
            return;
        }
        m_dwRcvLen = 0;
        SetLastOperation(LO_IDLE);
        return;
    }

    m_dwWaitTimeout = 250;
    if (!ChangeEventMask(0, EV_RXFLAG)) DebugString("GetCommEventMask Error \n", 0);
    SetLastOperation(LO_RECEIVING);
    ReadSerialData(100, true);
}

void CCommRuts::TraceReceived() {
    // The bytes held from earlier reads tell where a card number split across reads goes on.
    unsigned char shown[sizeof m_readBuf];
    const int shownLength = static_cast<int>(m_dwRead < sizeof m_readBuf ? m_dwRead : sizeof m_readBuf);
    SerialTraceMask::MaskFrames(m_rcvBuf, std::min(m_dwRcvLen, RCV_BUF_SIZE), m_readBuf, shownLength, shown);
    TraceShownData("CCommRuts::ProcessDataReceived_QVT() from ITU ", shownLength, shown, 5);
}

bool CCommRuts::AppendReceived() {
    if (m_dwRead <= sizeof m_readBuf && m_dwRead <= static_cast<DWORD>(RCV_BUF_SIZE - m_dwRcvLen)) {
        std::memcpy(m_rcvBuf + m_dwRcvLen, m_readBuf, m_dwRead);
        m_dwRcvLen += static_cast<std::int32_t>(m_dwRead);
        return true;
    }
    Trace(1, "CCommRuts::ProcessDataReceived_QVT() receive buffer full, %d bytes held and %u read: buffer discarded",
          m_dwRcvLen, static_cast<unsigned>(m_dwRead));
    DispatchAcknowledged();
    m_dwRcvLen = 0;
    m_rcvMsg.length = 0;
    m_dwWaitTimeout = INFINITE;
    // What the driver still holds belongs to the same overlong stream.
    PurgeComm(m_hComm, PURGE_RXCLEAR);
    ChangeEventMask(EV_RXFLAG, EV_RXCHAR);
    SetLastOperation(LO_IDLE);
    return false;
}

CCommRuts::ReceiveScan CCommRuts::ScanReceived() {
    // Every call scans all bytes held, from the first: a frame counts as complete only when
    // nothing follows its LRC.
    ReceiveScan scan;
    m_decoder.Reset();
    for (std::int32_t position = 0; position < m_dwRcvLen; ++position) {
        const unsigned char byte = m_rcvBuf[position];
        const SerialFrameDecoder::Event event = m_decoder.Feed(byte);
        scan.frameComplete = false;
        switch (event) {
        case SerialFrameDecoder::Event::FrameDle:
            scan.frameStart = position;
            Trace(2, "Found first DLE in idle at buffer position : %d", position);
            break;
        case SerialFrameDecoder::Event::OutsideFrame:
            Trace(2, "Invalid char received in IDLE_STATE at buffer position %d, expected DLE, was %02x", position,
                  byte);
            break;
        case SerialFrameDecoder::Event::NoStx:
            Trace(2, "Invalid character received in FIRST_STX_STATE at buffer position %d, was %02x", position, byte);
            break;
        case SerialFrameDecoder::Event::BodyRestarted:
            Trace(2, "DLE STX in middle of a message, discard data and start receive again.");
            break;
        case SerialFrameDecoder::Event::BadEscape:
        case SerialFrameDecoder::Event::Overflow:
            Trace(2, "error in protocol...data...DLE...data discovered.");
            break;
        case SerialFrameDecoder::Event::FrameComplete:
        case SerialFrameDecoder::Event::BadLrc:
            scan.frameComplete = true;
            scan.lrcMatched = event == SerialFrameDecoder::Event::FrameComplete;
            scan.frameLength = position + 1 - scan.frameStart;
            break;
        case SerialFrameDecoder::Event::FrameOpened:
            scan.stxSeen = true;
            break;
        case SerialFrameDecoder::Event::InFrame:
            break;
        }
    }
    return scan;
}

void CCommRuts::AcknowledgeFrame() {
    const bool repeated = m_fAcknowledgedPending && m_rcvMsg.length == static_cast<std::int32_t>(m_decoder.PayloadLength()) &&
                          std::memcmp(m_rcvMsg.data, m_decoder.Payload(), m_decoder.PayloadLength()) == 0;
    if (repeated) {
        // The terminal missed our ACK and sent the same frame again: it is answered again but
        // handed over once.
        Trace(2, "CCommRuts: frame repeated while EOT awaited, acknowledged again");
    } else {
        // A different frame means the terminal has moved on, so the one it sent before was
        // acknowledged and is handed over first.
        DispatchAcknowledged();
        m_rcvMsg.length = static_cast<std::int32_t>(m_decoder.PayloadLength());
        std::memcpy(m_rcvMsg.data, m_decoder.Payload(), m_decoder.PayloadLength());
        m_fAcknowledgedPending = true;
    }
    // The body is kept in m_rcvMsg; a repetition must find the buffer empty, not behind
    // every earlier copy.
    m_dwRcvLen = 0;
    ChangeEventMask(EV_RXCHAR, 0);
    SetLastOperation(LO_WAIT_EOT);
    m_dwWaitTimeout = 2000;
    DebugString("ACK to ITU  (1) <06> ", 0);
    WriteControlByte(&ACK);
}

void CCommRuts::DispatchAcknowledged() {
    if (m_fAcknowledgedPending) DispatchITUMessage(m_rcvMsg);
}

void CCommRuts::DispatchITUMessage(const LinkMessage& message) {
    Trace(2, "CCommRuts::DispatchITUMessage() From ITU: Cmd %02X len %d", static_cast<unsigned>(message.data[0]),
          message.length);
    m_fAcknowledgedPending = false;
    m_dwRcvLen = 0;
    m_rcvQueue.AppendMessage(message);
    ReportToMainApp(CR_MESSAGE_RECEIVED, 0);
}

void CCommRuts::AppendRcvByte(unsigned char byte) {
    if (m_dwRcvLen >= RCV_BUF_SIZE) {
        Trace(1, "CCommRuts::AppendRcvByte() receive buffer full, %d bytes discarded", m_dwRcvLen);
        m_dwRcvLen = 0;
    }
    m_rcvBuf[m_dwRcvLen++] = byte;
}
