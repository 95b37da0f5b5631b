// The serial link to the payment terminal: frames opened by DLE STX and closed by DLE ETX and
// an LRC byte, answered with ACK or NAK, a frame sent at most four times, over a COM port.
// The controller thread constructs it, opens it, hands it messages (SendMessage), takes the
// received ones (GetReceivedMessage) and destroys it. The protocol is SerialLinkMachine's; the
// link's own comm thread is its shell: it does all port I/O, feeds the machine what happened
// and carries out what it answers, and reports through the CommReport.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "link/ComType.h"
#include "link/SerialLinkMachine.h"
#include "platform/CriticalSection.h"
#include "platform/SerialPort.h"
#include "platform/Types.h"
#include "support/LinkMessage.h"
#include "support/MessageQueue.h"

// Last-operation values (the state numbers the link's traces give); 3 and 4 are not used.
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

    // How long Close lets the comm thread finish what it has started before the port closes
    // (the machine's bound); Close returns within it plus the thread's stop.
    static constexpr platform::DWORD kCloseDrainMs = static_cast<platform::DWORD>(SerialLinkMachine::kCloseDrainMs);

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
    bool GivenUpFrameMayHaveArrived() const override { return m_fGivenUpMayHaveArrived.load(); }

    // The comm thread's body.
    platform::DWORD CommThread() override;

    // Any thread.
    void TraceData(const char* label, std::int32_t length, const unsigned char* data, std::int32_t type) override;
    void DebugString(const char* text, std::int32_t type) override;
    // Read without a lock by the controller thread, only to decide whether to wait.
    std::int32_t GetLastOperation() const { return m_lastOperation.load(); }
    // When the comm thread next acts on its own (GetTickCount64 time, UINT64_MAX for never),
    // mirrored like the last operation: tests that move the clock wait for it first.
    std::uint64_t NextDeadline() const { return m_deadline.load(); }

private:
    using Action = SerialLinkMachine::Action;

    static platform::DWORD CommThreadEntry(void* self);

    // Controller thread (transmitter).
    bool SendMessage2(const LinkMessage& message);
    bool BuildFrame(const LinkMessage& message);

    // Comm thread: the shell around the machine.
    bool StartCommThread();
    // Carries out the machine's answer to an event, in order.
    void Carry(const std::vector<Action>& actions);
    void CarryOne(const Action& action);
    // Frames waiting in the send queue go to the machine while it is ready for one.
    void SendWaitingFrames();
    // A closing link that has finished everything, down to the last byte in the port, stops.
    void FinishCloseWhenDrained();
    // When the loop must wake even if nothing happens: the machine's deadline, or sooner to
    // arm the comm-event wait again or to see the port's output drain while closing.
    std::uint64_t WakeTime() const;
    void HandleCommEvents();
    void TraceCommEvents(platform::DWORD events);
    // Reads everything the port holds and feeds it to the machine, piece by piece.
    void ReadWaitingBytes();
    bool ReadNow(platform::DWORD& count);
    void ProcessDataReceived_QVT();
    void TraceReceived();
    void HandleWriteCompletion();
    void ArmCommEvent();
    void WriteFrame(const std::vector<unsigned char>& frame);
    void WriteControlByte(unsigned char byte);
    void DispatchITUMessage(const std::vector<unsigned char>& body);
    // Moves messages the full queue could not take into it; true when none is left waiting.
    bool HandOverWaiting();
    // The frame in flight has been written and nothing of it waits in the port any more.
    bool FrameHasLeftThePort();
    // Nothing waits in the port's output (also when the port cannot say).
    bool PortOutputEmpty();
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
    // The machine's state number, mirrored after every event for the controller thread.
    std::atomic<std::int32_t> m_lastOperation{LO_IDLE};
    std::atomic<std::uint64_t> m_deadline{SerialLinkMachine::kNoDeadline};
    SerialLinkMachine m_machine;
    unsigned char m_readBuf[READ_BUF_SIZE] = {};
    platform::DWORD m_dwRead = 0;
    // The bytes of the frame arriving so far, for the trace mask of the next read: a card
    // number split across reads is still seen whole.
    unsigned char m_rcvBuf[RCV_BUF_SIZE] = {};
    std::int32_t m_dwRcvLen = 0;
    const std::int32_t m_fTraceOn;
    platform::DWORD m_dwLastReadError = 0;
    platform::DWORD m_dwEvtMask = 0;
    char m_szText[TEXT_SIZE] = {};
    platform::OVERLAPPED m_osReader{};
    platform::OVERLAPPED m_osWriter{};
    // The frame being written; the port reads it until the write has ended.
    LinkMessage m_writing{};
    // Block of the single control bytes ACK, NAK and EOT, apart from the frames' so that a
    // control byte's completion is never taken for the result of the frame written after it.
    platform::OVERLAPPED m_osControl{};
    unsigned char m_controlByte = 0;
    platform::CriticalSection m_csSendQueue;
    MessageQueue m_sendQueue;
    platform::CriticalSection m_csRcvQueue;
    MessageQueue m_rcvQueue;
    // Messages handed over while the received queue was full, in order, so none is lost to a
    // controller that is slow to take them. Past kHandOverBacklog of them the comm thread
    // stops reading, and the terminal's next frame stays unacknowledged in the port. Reading
    // is not held sooner: copies of a frame piling up in the port would all be acknowledged
    // at once when it resumes, and a spare ACK is taken for the terminal's next frame.
    static constexpr std::size_t kHandOverBacklog = 256;
    std::deque<LinkMessage> m_handOverWaiting;
    // Set by the comm thread while it holds the line; the controller thread wakes it (through
    // m_hEvExtMsgToSend) each time it takes a message.
    std::atomic<bool> m_fReceiveHeld{false};
    std::atomic<bool> m_fHandOverWaiting{false};
    // Set with each give-up report, before it is posted.
    std::atomic<bool> m_fGivenUpMayHaveArrived{false};
    platform::HANDLE m_hEvExtMsgToSend = nullptr;
    CommReport* const m_pReport;
    std::atomic<bool> m_fThreadRunning{false};

    // The comm thread's status block and whether a comm-event wait is pending on it.
    platform::OVERLAPPED m_osStatus{};
    bool m_fCommEventArmed = false;
    // Every event and both queues were created.
    bool m_fConstructed = false;
};
