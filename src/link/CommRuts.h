// The serial link to the payment terminal: frames opened by DLE STX and closed by DLE ETX and
// an LRC byte, answered with ACK or NAK, a frame sent at most four times, over a COM port.
// The controller thread constructs it, opens it, hands it messages (SendMessage), takes the
// received ones (GetReceivedMessage) and destroys it; the link's own comm thread does all
// port I/O, framing, handshaking and retransmission and reports through the CommReport.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/ComType.h"
#include "link/SerialFrameDecoder.h"
#include "platform/CriticalSection.h"
#include "platform/SerialPort.h"
#include "platform/Types.h"
#include "support/LinkMessage.h"
#include "support/MessageQueue.h"

// Last-operation values; 3 and 4 are not used.
constexpr std::int32_t LO_IDLE = 0;
constexpr std::int32_t LO_WAIT_ACK = 1;
constexpr std::int32_t LO_WAIT_EOT = 2;
constexpr std::int32_t LO_RECEIVING = 5;

class CCommRuts : public CComType {
public:
    // Protocol control characters.
    static constexpr unsigned char STX = 0x02;
    static constexpr unsigned char ETX = 0x03;
    static constexpr unsigned char EOT = 0x04;
    static constexpr unsigned char ACK = 0x06;
    static constexpr unsigned char DLE = 0x10;
    static constexpr unsigned char NAK = 0x15;

    static constexpr int READ_BUF_SIZE = 4096;
    static constexpr int RCV_BUF_SIZE = 2048;
    static constexpr int QUEUE_CAPACITY = 10;
    static constexpr int TEXT_SIZE = 1024;

    // Controller thread. The report block stays the controller's; traceOn non-zero enables
    // DebugString and TraceData.
    CCommRuts(CommReport* report, std::int32_t traceOn);
    ~CCommRuts() override;
    CCommRuts(const CCommRuts&) = delete;
    CCommRuts& operator=(const CCommRuts&) = delete;

    // How long Close lets the comm thread finish what it has started before the port closes:
    // the frame in flight or queued with its ACK and our EOT (the first ACK wait is 1100 ms),
    // the terminal's EOT after our ACK (at most 2000 ms). Close returns within this bound
    // plus the thread's stop; whatever is still going on then is cut off.
    static constexpr platform::DWORD kCloseDrainMs = 2500;

    // Controller thread.
    bool GetReceivedMessage(LinkMessage& message) override;
    int Open() override;
    // Lets the link finish its exchange (at most kCloseDrainMs), stops the comm thread and
    // closes the port.
    void Close() override;
    int CommHandler() override;
    bool SendMessage(const LinkMessage& message) override;
    bool Connect() override;
    bool Disconnect() override;

    // The comm thread's body.
    platform::DWORD CommThread() override;

    // Any thread.
    void TraceData(const char* label, std::int32_t length, const unsigned char* data, std::int32_t type) override;
    void DebugString(const char* text, std::int32_t type) override;
    // Read without a lock by the controller thread, only to decide whether to wait.
    std::int32_t GetLastOperation() const { return m_lastOperation.load(); }

private:
    // What one scan of the receive buffer found.
    struct ReceiveScan {
        bool frameComplete = false;  // a frame ends with the last byte held
        bool lrcMatched = false;     // ... and its LRC matched
        bool stxSeen = false;        // a frame was opened somewhere in the buffer
        std::int32_t frameStart = 0; // position of the DLE that opened the last frame
        std::int32_t frameLength = 0;
    };
    // How the retry step was reached; decides the code of the give-up.
    enum class RetryCause { Nak, Timeout };

    static platform::DWORD CommThreadEntry(void* self);

    // Controller thread (transmitter).
    bool SendMessage2(const LinkMessage& message);
    bool BuildFrame(const LinkMessage& message);

    // Comm thread (transmitter).
    std::int32_t SetLastOperation(std::int32_t value);
    void handleOutgoingAppRequest();
    void WriteFrame(const LinkMessage& frame, const char* failureFormat);
    void RetryStep(RetryCause cause);
    void HandleHandshakeByte(unsigned char byte, char* line, std::size_t lineSize);
    void WriteControlByte(const unsigned char* byte);
    // The frame in flight has been written and nothing of it waits in the port any more.
    bool FrameHasLeftThePort();
    // Nothing waits in the port's output (also when the port cannot say).
    bool PortOutputEmpty();

    // Comm thread (receiver).
    void ProcessDataReceived_QVT();
    void TraceReceived();
    // Appends the last read to the receive buffer; false when it did not fit and all was dropped.
    bool AppendReceived();
    ReceiveScan ScanReceived();
    void AcknowledgeFrame();
    // Hands over the frame acknowledged last, unless it was handed over already.
    void DispatchAcknowledged();
    void DispatchITUMessage(const LinkMessage& message);
    void AppendRcvByte(unsigned char byte);

    // Comm thread (port and event loop).
    void ArmCommEvent();
    void HandleCommEvents(char* line, std::size_t lineSize);
    // Reads and receives every byte the port holds; the idle path after a DLE arrived.
    void ReadWaitingBytes(char* line, std::size_t lineSize);
    void HandleReadCompletion();
    void HandleWriteCompletion();
    void HandleWaitTimeout();
    // Nothing started is left: idle, nothing queued or owed, every write out of the port.
    bool LinkIsQuiet();
    void StopCommThread();
    // Cancels the pending read; true when it had taken bytes, which are then in m_readBuf.
    bool AbandonWaitingRead();
    bool ReadSerialData(platform::DWORD NOBTR, bool Wait);
    bool SetCommTimeoutValues(platform::DWORD readInterval, platform::DWORD readMultiplier,
                              platform::DWORD readConstant, platform::DWORD writeMultiplier,
                              platform::DWORD writeConstant);
    // Adds or removes bits of the port's event mask; false when the mask cannot be read.
    bool ChangeEventMask(platform::DWORD add, platform::DWORD remove);

    // Any thread.
    int ReportError(platform::DWORD code, const char* text);
    void LogErrorText(const char* text);
    // TraceData of bytes whose card data is masked already.
    void TraceShownData(const char* label, std::int32_t length, const unsigned char* shown, std::int32_t type);
    void ReportToMainApp(std::int32_t reason, std::int32_t dwError);

    platform::HANDLE m_hCommThread = nullptr;
    platform::HCOMM m_hComm = nullptr;
    platform::HANDLE m_hEvShtdwnCommThread = nullptr;
    platform::HANDLE m_hWorkerTransmitReadyEvent = nullptr;
    bool m_fTransmitting = false;
    std::atomic<std::int32_t> m_lastOperation{LO_IDLE};
    unsigned char m_readBuf[READ_BUF_SIZE] = {};
    unsigned char m_rcvBuf[RCV_BUF_SIZE] = {};
    std::int32_t m_dwRcvLen = 0;
    const std::int32_t m_fTraceOn;
    platform::DWORD m_dwLastReadError = 0;
    bool m_fWaitingOnRead = false;
    platform::DWORD m_dwRead = 0;
    platform::DWORD m_dwWaitTimeout = platform::INFINITE;
    platform::DWORD m_dwEvtMask = 0;
    LinkMessage m_rcvMsg{};
    SerialFrameDecoder m_decoder;
    // m_rcvMsg was acknowledged to the terminal and not yet handed to the controller.
    bool m_fAcknowledgedPending = false;
    char m_szText[TEXT_SIZE] = {};
    platform::OVERLAPPED m_osReader{};
    platform::OVERLAPPED m_osWriter{};
    // Block of the single control bytes ACK, NAK and EOT, apart from the frames' so that a
    // control byte's completion is never taken for the result of the frame written after it.
    platform::OVERLAPPED m_osControl{};
    bool m_fResend = false;
    LinkMessage m_lastSent{};
    platform::CriticalSection m_csSendQueue;
    MessageQueue m_sendQueue;
    platform::CriticalSection m_csRcvQueue;
    MessageQueue m_rcvQueue;
    std::int32_t m_nRetriesLeft = 0;
    platform::HANDLE m_hEvExtMsgToSend = nullptr;
    CommReport* const m_pReport;
    std::atomic<bool> m_fThreadRunning{false};

    // The comm thread's status block and whether a comm-event wait is pending on it.
    platform::OVERLAPPED m_osStatus{};
    bool m_fCommEventArmed = false;
    // When the comm thread's current wait began; protocol time-outs count from there.
    platform::DWORD m_dwWaitStart = 0;
    // Every event and both queues were created.
    bool m_fConstructed = false;
};
