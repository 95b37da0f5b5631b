// Construction, the port set-up, Open and Close, error recording and tracing of the serial
// link. The receiver, the transmitter and the comm thread's loop live in CommRutsReceive.cpp,
// CommRutsTransmit.cpp and CommRutsThread.cpp.
#include "link/CommRuts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/SerialTraceMask.h"
#include "platform/Event.h"
#include "platform/com/Apartment.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Thread.h"
#include "support/FormatPrintable.h"
#include "support/Logger.h"

using namespace platform;

namespace {

// Port numbers outside 1 to 15 are refused by CommHandler before any device is opened.
constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 15;
constexpr DWORD kThreadReadyMs = 5000;
constexpr DWORD kThreadStopMs = 5000;
constexpr DWORD kDriverQueueSize = 2048;
constexpr int kTraceRenderSize = 2048;

}  // namespace

// Creates the events one after another and returns at the first failure, leaving the reason in
// errorText and m_fConstructed unset. Open then refuses to start, so the comm thread does not run
// with a missing event.
CCommRuts::CCommRuts(CommReport* report, std::int32_t traceOn)
    : m_fTraceOn(traceOn),
      m_sendQueue(&m_csSendQueue, QUEUE_CAPACITY),
      m_rcvQueue(&m_csRcvQueue, QUEUE_CAPACITY),
      m_pReport(report) {
    DebugString("CommRuts constructor called", 0);

    // Auto-reset because it serves twice: Open waits for it as the sign that the thread has
    // started, which consumes it, and Close waits for it again as the sign that the thread is
    // stopping.
    m_hWorkerTransmitReadyEvent = CreateEventA(false, false, "WorkerTransmitReadyEvent");
    if (m_hWorkerTransmitReadyEvent == nullptr) {
        ReportError(GetLastError(), "CreateEvent WorkerTransmitReadyEvent failed");
        return;
    }
    m_osReader = OVERLAPPED{};
    // Manual-reset, as Win32 expects for overlapped I/O: with an auto-reset event one wait could
    // use up the signal and a later GetOverlappedResult would block.
    m_osReader.hEvent = CreateEventA(true, false, nullptr);
    if (m_osReader.hEvent == nullptr) {
        ReportError(GetLastError(), "CreateEvent osReader failed");
        return;
    }
    m_osWriter = OVERLAPPED{};
    m_osWriter.hEvent = CreateEventA(true, false, nullptr);
    if (m_osWriter.hEvent == nullptr) {
        ReportError(GetLastError(), "CreateEvent osWriter failed");
        return;
    }
    m_osControl = OVERLAPPED{};
    m_osControl.hEvent = CreateEventA(true, false, nullptr);
    if (m_osControl.hEvent == nullptr) {
        ReportError(GetLastError(), "CreateEvent osControl failed");
        return;
    }
    m_hEvExtMsgToSend = CreateEventA(true, false, nullptr);
    if (m_hEvExtMsgToSend == nullptr) {
        ReportError(GetLastError(), "CreateEvent EvExtMsgToSend");
        return;
    }
    m_hEvShtdwnCommThread = CreateEventA(true, false, nullptr);
    if (m_hEvShtdwnCommThread == nullptr) {
        ReportError(GetLastError(), "CreateEvent EvShtdwnCommThread");
        return;
    }
    m_fConstructed = true;
}

CCommRuts::~CCommRuts() {
    DebugString("CommRuts destructor called", 0);
    // A port opened by a failed Open has no running thread but must be closed all the same.
    if (m_fThreadRunning.load() || m_hCommThread != nullptr || (m_hComm != nullptr && m_hComm != INVALID_HANDLE_VALUE)) {
        // Must come before the events are closed, since Close signals the shutdown event and waits
        // on the ready event.
        Close();
    }
    for (HANDLE* event : {&m_hWorkerTransmitReadyEvent, &m_osReader.hEvent, &m_osWriter.hEvent, &m_osControl.hEvent,
                          &m_hEvExtMsgToSend, &m_hEvShtdwnCommThread}) {
        // After a constructor that stopped early some handles are still null, and those are
        // skipped.
        if (*event != nullptr) platform::CloseHandle(*event);
        *event = nullptr;
    }
}

bool CCommRuts::GetReceivedMessage(LinkMessage& message) {
    if (!m_rcvQueue.GetNextMessage(message)) return false;
    // Messages waiting behind the full queue follow, and a held line is read again.
    if (m_fReceiveHeld.load() || m_fHandOverWaiting.load()) SetEvent(m_hEvExtMsgToSend);
    return true;
}

// The port is opened and the thread started by Open, so there is no separate connection to make or
// break here or in Disconnect.
bool CCommRuts::Connect() { return true; }

bool CCommRuts::Disconnect() { return true; }

int CCommRuts::CommHandler() {
    const int comPort = static_cast<int>(GetPrivateProfileIntA("TERMINAL", "ComPort", 1, KORU_INI_FILE));
    char failure[64];
    std::snprintf(failure, sizeof failure, "Create file COM%d failed", comPort);
    if (comPort < kFirstComPort || comPort > kLastComPort) {
        m_hComm = INVALID_HANDLE_VALUE;
        ReportToMainApp(CR_ERROR, COMM_ERR_OPEN_FAILED);
        ReportError(COMM_ERR_OPEN_FAILED, failure);
        return COMM_ERR_OPEN_FAILED;
    }
    char device[16];
    std::snprintf(device, sizeof device, comPort < 10 ? "COM%d" : "\\\\.\\COM%d", comPort);
    m_hComm = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (m_hComm == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        char why[640];
        GetCreateFileFailure(why, sizeof why);
        Trace(1, "CCommRuts::CommHandler() CreateFileA() cannot open %s", why);
        if (error == ERROR_FILE_NOT_FOUND) {
            ReportToMainApp(CR_ERROR, COMM_ERR_NO_SUCH_PORT);
            ReportError(COMM_ERR_NO_SUCH_PORT, failure);
            return COMM_ERR_NO_SUCH_PORT;
        }
        ReportToMainApp(CR_ERROR, COMM_ERR_OPEN_FAILED);
        ReportError(error, failure);
        return COMM_ERR_OPEN_FAILED;
    }

    const char* failed = nullptr;
    DWORD error = ERROR_SUCCESS;
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof(DCB);
    dcb.EvtChar = static_cast<char>(DLE);
    char mode[64];
    std::snprintf(mode, sizeof mode, "baud=%u parity=e data=8 stop=1",
                  static_cast<unsigned>(m_pReport != nullptr ? m_pReport->baudRate : 0));
    if (!SetupComm(m_hComm, kDriverQueueSize, kDriverQueueSize)) {
        failed = "SetupComm failed";
    } else {
        DebugString(mode, 0);
        if (!BuildCommDCBA(mode, &dcb)) {
            failed = "BuildCommDCB failed in CommHandler()";
        } else if (!SetCommState(m_hComm, &dcb)) {
            failed = "SetCommState failed in CommHandler()";
        } else if (!SetCommMask(m_hComm, EV_RXCHAR | EV_RXFLAG | EV_ERR)) {
            failed = "SetCommMask failed in CommHandler()";
        } else if (!SetCommTimeoutValues(MAXDWORD, 0, 0, static_cast<DWORD>(SerialLinkMachine::kWriteMsPerByte),
                                         static_cast<DWORD>(SerialLinkMachine::kWriteConstantMs))) {
            failed = "SetCommTimeouts failed in CommHandler()";
        }
    }
    if (failed != nullptr) {
        error = GetLastError();
        ReportError(error, failed);
        platform::CloseHandle(m_hComm);
        m_hComm = INVALID_HANDLE_VALUE;
        return COMM_ERR_OPEN_FAILED;
    }
    PurgeComm(m_hComm, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    DWORD errors = 0;
    ClearCommError(m_hComm, &errors, nullptr);
    return 0;
}

int CCommRuts::Open() {
    // A link whose events could not be created has its failure in errorText already.
    if (!m_fConstructed) return COMM_ERR_OPEN_FAILED;
    const int result = CommHandler();
    if (result != 0) return result;

    m_hCommThread = CreateThread(&CCommRuts::CommThreadEntry, this, nullptr);
    if (m_hCommThread == nullptr) {
        ReportError(GetLastError(), "Unable to create CommThread");
        m_fThreadRunning = false;
        return KORU_ERR_COMM_THREAD_CREATE_FAILED;
    }
    if (!SetThreadPriority(m_hCommThread, THREAD_PRIORITY_ABOVE_NORMAL)) {
        ReportError(GetLastError(), "SetThreadPriority on send thread failed");
        m_fThreadRunning = false;
        return KORU_ERR_COMM_THREAD_PRIORITY;
    }
    // A thread that ended at start-up also sets the event, but never ran its loop.
    if (WaitForSingleObject(m_hWorkerTransmitReadyEvent, kThreadReadyMs) == WAIT_TIMEOUT || !m_fThreadRunning.load()) {
        return KORU_ERR_COMM_THREAD_NOT_READY;
    }
    return 0;
}

// Each successful CoInitializeEx needs its own CoUninitialize on the same thread, and S_FALSE
// counts as success. A failed call must not be balanced, hence the test.
platform::DWORD CCommRuts::CommThreadEntry(void* self) {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const platform::DWORD result = static_cast<CCommRuts*>(self)->CommThread();
    if (SUCCEEDED(joined)) CoUninitialize();
    return result;
}

// Stops the thread first and closes the port second, because the thread uses m_hComm. The
// five-second wait just decides whether COMM_ERR_THREAD_STOP is reported; the join after it has no
// limit. Both handles are reset, so a second call finds nothing to release.
void CCommRuts::Close() {
    Trace(3, "CCommRuts::Close() About to stop threads");
    if (m_hCommThread != nullptr) {
        SetEvent(m_hEvShtdwnCommThread);
        if (WaitForSingleObject(m_hWorkerTransmitReadyEvent, kThreadStopMs) == WAIT_TIMEOUT) {
            Trace(1, "CCommRuts::Close() ERROR : Thread did not stop after 5 seconds");
            ReportToMainApp(CR_ERROR, COMM_ERR_THREAD_STOP);
        }
        // The thread uses this object until it returns, so it is joined before anything it
        // touches goes away.
        WaitForSingleObject(m_hCommThread, INFINITE);
        platform::CloseHandle(m_hCommThread);
        m_hCommThread = nullptr;
        m_fThreadRunning = false;
    }
    if (m_hComm != nullptr && m_hComm != INVALID_HANDLE_VALUE) {
        DebugString("Closing comm port", 0);
        // An empty mask makes Win32 complete a WaitCommEvent that is still pending on the port.
        SetCommMask(m_hComm, 0);
        platform::CloseHandle(m_hComm);
        m_hComm = INVALID_HANDLE_VALUE;
    }
    Trace(3, "CCommRuts::Close() About Thread stopped");
}

// Writes the code as at least eight digits and a space, then the text: code 5 gives "00000005
// Create file COM3 failed". That prefix takes 9 of the 256 bytes, which leaves 246 for text and
// one for the null; longer text is cut.
int CCommRuts::ReportError(platform::DWORD code, const char* text) {
    // Copied first, so a text that points into errorText itself is not overwritten by the prefix
    // before it is used.
    char cut[ERROR_TEXT_SIZE];
    std::snprintf(cut, sizeof cut, "%s", text != nullptr ? text : "");
    const int prefix = std::snprintf(errorText, sizeof errorText, "%08ld ", static_cast<long>(code));
    if (prefix > 0 && static_cast<std::size_t>(prefix) < sizeof errorText) {
        const std::size_t room = sizeof errorText - static_cast<std::size_t>(prefix) - 1;
        const std::size_t length = std::min(std::strlen(cut), room);
        std::memcpy(errorText + prefix, cut, length);
        errorText[static_cast<std::size_t>(prefix) + length] = '\0';
    }
    DebugString(errorText, ERROR_TEXT_SIZE);
    LogErrorText(errorText);
    return 0;
}

void CCommRuts::LogErrorText(const char* text) { Trace(2, "CCommRuts LogErrorText: msg=%s", text); }

// A link built without a report channel stays usable; its reports are dropped here.
void CCommRuts::ReportToMainApp(std::int32_t reason, std::int32_t dwError) {
    if (m_pReport != nullptr) m_pReport->Post(reason, dwError);
}

void CCommRuts::DebugString(const char* text, std::int32_t type) {
    if (m_fTraceOn == 0 || text == nullptr) return;
    Trace(3, "CommRuts DebugString: type: %d msg: %s", type, text);
    char line[TEXT_SIZE + 2];
    std::snprintf(line, sizeof line, "%s\n", text);
    Logger::DebugOutput(line);
}

void CCommRuts::TraceData(const char* label, std::int32_t length, const unsigned char* data, std::int32_t type) {
    if (m_fTraceOn == 0) return;
    // A card number reaches the trace masked; what the link hands on is left as it is.
    unsigned char shown[LINK_MESSAGE_DATA_SIZE];
    const std::int32_t shownLength =
        data != nullptr && length > 0 ? std::min<std::int32_t>(length, static_cast<std::int32_t>(sizeof shown)) : 0;
    // Masks into the separate buffer shown, so the caller's bytes stay as they were.
    SerialTraceMask::MaskFrames(nullptr, 0, data, shownLength, shown);
    // Passes the uncut length, so the trace line states the real size even when fewer bytes are
    // shown; TraceShownData applies the same limit again before it reads the buffer.
    TraceShownData(label, length, shown, type);
}

// Expects bytes that are masked already. It writes through TraceMasked, so a caller that passed
// raw frames would put card numbers in the log.
void CCommRuts::TraceShownData(const char* label, std::int32_t length, const unsigned char* shown, std::int32_t type) {
    if (m_fTraceOn == 0) return;
    char rendering[kTraceRenderSize];
    const std::int32_t shownLength =
        shown != nullptr && length > 0 ? std::min<std::int32_t>(length, LINK_MESSAGE_DATA_SIZE) : 0;
    FormatPrintable(shown, shownLength, rendering, sizeof rendering);
    // Masked by the frames' layout already: the digit rule of the logger would also hide a
    // time stamp that happens to pass the Luhn check.
    Logger::Instance().TraceMasked(2, "%s type=%d length=%d string=%s", label, type, length, rendering);
}
