// The receiving half of the serial link: assembling frames from the bytes read off the
// port, the LRC check with its ACK or NAK, and the hand-over of a message to the controller.
// Everything here runs on the comm thread.
#include "link/CommRuts.h"

#include <algorithm>

#include "link/SerialTraceMask.h"
#include "platform/Event.h"
#include "support/Logger.h"

using namespace platform;

static_assert(CCommRuts::RCV_BUF_SIZE <= LINK_MESSAGE_DATA_SIZE,
              "a frame body assembled from the receive buffer always fits a message");

void CCommRuts::ProcessDataReceived_QVT() {
    if (m_dwRead == 0) {
        Trace(1, "CCommRuts::ProcessDataReceived_QVT() from ITU, length is 0!!!");
        m_rcvMsg.length = 0;
        m_dwRcvLen = 0;
        SetLastOperation(LO_IDLE);
        return;
    }
    {
        // The bytes held from earlier reads tell where a card number split across reads goes on.
        unsigned char shown[sizeof m_readBuf];
        const int shownLength = static_cast<int>(m_dwRead < sizeof m_readBuf ? m_dwRead : sizeof m_readBuf);
        SerialTraceMask::MaskFrames(m_rcvBuf, std::min(m_dwRcvLen, RCV_BUF_SIZE), m_readBuf, shownLength, shown);
        TraceShownData("CCommRuts::ProcessDataReceived_QVT() from ITU ", shownLength, shown, 5);
    }

    if (m_dwRead > sizeof m_readBuf || m_dwRead > static_cast<DWORD>(RCV_BUF_SIZE - m_dwRcvLen)) {
        Trace(1, "CCommRuts::ProcessDataReceived_QVT() receive buffer full, %d bytes held and %u read: buffer discarded",
              m_dwRcvLen, static_cast<unsigned>(m_dwRead));
        // A message already acknowledged to the terminal is still handed over, not lost.
        if (GetLastOperation() == LO_WAIT_EOT) DispatchITUMessage(m_rcvMsg);
        m_dwRcvLen = 0;
        m_rcvMsg.length = 0;
        m_dwWaitTimeout = INFINITE;
        // What the driver still holds belongs to the same overlong stream.
        PurgeComm(m_hComm, PURGE_RXCLEAR);
        ChangeEventMask(EV_RXFLAG, EV_RXCHAR);
        SetLastOperation(LO_IDLE);
        return;
    }
    for (DWORD i = 0; i < m_dwRead; ++i) m_rcvBuf[m_dwRcvLen + static_cast<std::int32_t>(i)] = m_readBuf[i];
    m_dwRcvLen += static_cast<std::int32_t>(m_dwRead);

    int state = IDLE_STATE;
    unsigned char lrc = 0;
    unsigned char receivedLrc = 0;
    bool frameComplete = false;
    bool stxSeen = false;
    std::int32_t frameStart = 0;

    for (std::int32_t position = 0; position < m_dwRcvLen; ++position) {
        const unsigned char byte = m_rcvBuf[position];
        switch (state) {
        case IDLE_STATE:
            frameComplete = false;
            lrc = 0;
            if (byte == DLE) {
                frameStart = position;
                m_rcvMsg.length = 0;
                Trace(2, "Found first DLE in idle at buffer position : %d", position);
                state = FIRST_STX_STATE;
            } else {
                Trace(2, "Invalid char received in IDLE_STATE at buffer position %d, expected DLE, was %02x", position,
                      byte);
            }
            break;
        case FIRST_STX_STATE:
            if (byte == STX) {
                stxSeen = true;
                state = DATA_STATE;
            } else {
                Trace(2, "Invalid character received in FIRST_STX_STATE at buffer position %d, was %02x", position, byte);
                state = IDLE_STATE;
            }
            break;
        case DATA_STATE:
            if (byte == DLE) {
                state = DLE_IN_DATA_STATE;
            } else {
                m_rcvMsg.data[m_rcvMsg.length++] = byte;
                lrc ^= byte;
            }
            break;
        case DLE_IN_DATA_STATE:
            if (byte == DLE) {
                m_rcvMsg.data[m_rcvMsg.length++] = DLE;
                lrc ^= DLE;
                state = DATA_STATE;
            } else if (byte == ETX) {
                state = LRC_STATE;
            } else if (byte == STX) {
                m_rcvMsg.length = 0;
                lrc = 0;
                Trace(2, "DLE STX in middle of a message, discard data and start receive again.");
                state = DATA_STATE;
            } else {
                Trace(2, "error in protocol...data...DLE...data discovered.");
                state = IDLE_STATE;
            }
            break;
        case LRC_STATE:
            lrc ^= DLE;
            lrc ^= ETX;
            receivedLrc = byte;
            frameComplete = true;
            state = IDLE_STATE;
            break;
        default:
            Trace(4, "Invalid STATE... Contact QVT development!");
            return;
        }
    }

    if (frameComplete && GetLastOperation() == LO_RECEIVING) {
        const std::int32_t frameLength = m_dwRcvLen - frameStart;
        if (!ChangeEventMask(EV_RXFLAG, 0)) DebugString("GetCommEventMask Error ", 0);
        if (lrc == receivedLrc) {
            ChangeEventMask(EV_RXCHAR, 0);
            SetLastOperation(LO_WAIT_EOT);
            m_dwWaitTimeout = 2000;
            DebugString("ACK to ITU  (1) <06> ", 0);
            WriteControlByte(&ACK);
            return;
        }
        m_rcvMsg.length = 0;
        m_dwRcvLen = 0;
        SetLastOperation(LO_IDLE);
        TraceData("Wrong LRC ", frameLength, m_rcvBuf + frameStart, 6);
        DebugString("NAK to ITU  (1) <15> \n", 0);
        WriteControlByte(&NAK);
    } else if (!frameComplete && !stxSeen) {
        // A lone DLE at the end may open the next frame.
        if (m_rcvBuf[m_dwRcvLen - 1] == DLE) return;
        m_dwRcvLen = 0;
        SetLastOperation(LO_IDLE);
        return;
    }

    m_dwWaitTimeout = 250;
    if (!ChangeEventMask(0, EV_RXFLAG)) DebugString("GetCommEventMask Error \n", 0);
    SetLastOperation(LO_RECEIVING);
    ReadSerialData(100, true);
}

void CCommRuts::DispatchITUMessage(const LinkMessage& message) {
    Trace(2, "CCommRuts::DispatchITUMessage() From ITU: Cmd %02X len %d", static_cast<unsigned>(message.data[0]),
          message.length);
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
