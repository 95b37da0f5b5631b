#include "link/ComRouter.h"

#include <cstdio>
#include <cstring>

#include "link/RouterSettings.h"
#include "platform/Event.h"
#include "platform/Profile.h"
#include "platform/Thread.h"
#include "support/Logger.h"
#include "support/SocketFrameReader.h"
#include "support/PortSetting.h"

using namespace platform;

namespace {

constexpr DWORD READY_WAIT_MS = 2000;
constexpr int BYTE_TIMEOUT_MS = 100;
constexpr int DEFAULT_ROUTER_PORT = 6000;
constexpr DWORD INI_ADDRESS_SIZE = 20;
// Handing one message over is a queue append and a report, microseconds; this leaves room for
// a slow machine.
constexpr DWORD DELIVERY_WAIT_MS = 3000;

}  // namespace

CComRouter::CComRouter(CommReport* report, std::int32_t)
    : m_hThreadReadyEvent(CreateEventA(false, false, nullptr)),
      m_hConnectionEvent(CreateEventA(false, false, nullptr)),
      m_hDeliveredEvent(CreateEventA(false, false, nullptr)),
      m_pReport(report),
      m_rcvQueue(&m_csQueue, ROUTER_QUEUE_CAPACITY) {
    std::snprintf(errorText, sizeof errorText, "%s", "No error\n");
}

CComRouter::~CComRouter() {
    Close();
    m_rcvQueue.Clear();
    CloseHandle(m_hDeliveredEvent);
    CloseHandle(m_hConnectionEvent);
    CloseHandle(m_hThreadReadyEvent);
}

bool CComRouter::GetReceivedMessage(LinkMessage& message) { return m_rcvQueue.GetNextMessage(message); }

// CommHandler answers 1 for success, while callers of Open expect 0 for success, so the value is
// turned round here.
int CComRouter::Open() { return CommHandler() == 1 ? 0 : 1; }

void CComRouter::Close() {
    Disconnect();
    StopReceiveThread();
    if (m_fLibraryStarted) {
        WSACleanup();
        m_fLibraryStarted = false;
    }
}

DWORD CComRouter::CommThread() { return 0; }

void CComRouter::TraceData(const char*, std::int32_t, const unsigned char*, std::int32_t) {}

void CComRouter::DebugString(const char*, std::int32_t) {}

// Loads Winsock once, then chooses the router address and resets the connection state. It forgets
// m_socket without closing it, so it belongs before Connect or after Disconnect, not during a live
// connection.
int CComRouter::CommHandler() {
    if (!m_fLibraryStarted) {
        WSADATA wsaData;
        int result = WSAStartup(MAKEWORD(1, 1), &wsaData);
        if (result != 0) {
            char text[128];
            std::snprintf(text, sizeof text, "TcpFrontEnd: WSAStartup error code: %d WSAGetLastError(): %d\n", result,
                          WSAGetLastError());
            Logger::DebugOutput(text);
            return 0;
        }
        m_fLibraryStarted = true;
    }
    char controlAddress[ROUTER_ADDRESS_TEXT_SIZE];
    GetRouterIpAddress(controlAddress, sizeof controlAddress);
    const std::uint16_t controlPort = RouterPort();
    // Address and port are taken as a pair: if either is unset in the router settings, both come
    // from the ini file, so an address from one source is not combined with a port from the other.
    if (controlAddress[0] != '\0' && controlPort != 0) {
        std::snprintf(m_szIpAddress, sizeof m_szIpAddress, "%s", controlAddress);
        m_nPort = controlPort;
    } else {
        GetPrivateProfileStringA("MSGROUTER", "IpAddress", "127.0.0.1", m_szIpAddress, INI_ADDRESS_SIZE,
                                 KORU_INI_FILE);
        m_nPort = ReadPortSetting("MSGROUTER", "Port", DEFAULT_ROUTER_PORT, "CComRouter::Open()");
    }
    m_fConnected = false;
    m_socket = INVALID_SOCKET;
    return 1;
}

bool CComRouter::Connect() {
    if (m_fConnected) return true;

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in router{};
    router.sin_family = AF_INET;
    router.sin_port = htons(m_nPort);
    router.sin_addr.s_addr = inet_addr(m_szIpAddress);
    if (router.sin_addr.s_addr == INADDR_NONE) {
        closesocket(s);
        return false;
    }
    // A router that accepts nothing (its queue full, or the connection request dropped on
    // the way) would hold the controller thread for the system's own limit, minutes.
    if (ConnectWithin(s, reinterpret_cast<const sockaddr*>(&router), sizeof router, ROUTER_CONNECT_TIMEOUT_MS) ==
        SOCKET_ERROR) {
        const int error = WSAGetLastError();
        Trace(1, "Connect failed failed error: %d", error);
        if (error == WSAETIMEDOUT) {
            Trace(1, "CComRouter::Connect() the router at %s:%u did not accept the connection within %u ms",
                  m_szIpAddress, static_cast<unsigned>(m_nPort), static_cast<unsigned>(ROUTER_CONNECT_TIMEOUT_MS));
        }
        closesocket(s);
        return false;
    }

    const bool started = m_hReceiveThread == nullptr;
    if (!StartReceiveThread()) {
        closesocket(s);
        return false;
    }
    {
        platform::CriticalSectionLock lock(m_csConnection);
        m_socket = s;
        m_generation = ++m_lastGeneration;
        m_fConnected = true;
    }
    SetEvent(m_hConnectionEvent);
    if (started && WaitForSingleObject(m_hThreadReadyEvent, READY_WAIT_MS) != WAIT_OBJECT_0) {
        Disconnect();
        return false;
    }
    return true;
}

bool CComRouter::StartReceiveThread() {
    if (m_hReceiveThread != nullptr) return true;
    m_fStopThread = false;
    // A ready signal left over from an earlier thread must not stand for the new one.
    ResetEvent(m_hThreadReadyEvent);
    m_hReceiveThread = CreateThread(&CComRouter::ReceiveThreadEntry, this, nullptr);
    if (m_hReceiveThread == nullptr) {
        Trace(1, "Unable to start WorkerReceive thread");
        return false;
    }
    if (!SetThreadPriority(m_hReceiveThread, THREAD_PRIORITY_ABOVE_NORMAL)) {
        Trace(1, "Unable to set priority on WorkerReceive thread");
        StopReceiveThread();
        return false;
    }
    return true;
}

void CComRouter::StopReceiveThread() {
    if (m_hReceiveThread == nullptr) return;
    m_fStopThread = true;
    SetEvent(m_hConnectionEvent);
    // Disconnect came first, so the thread is at most finishing one wait on a closed socket;
    // its memory is this object, which must outlive it.
    WaitForSingleObject(m_hReceiveThread, INFINITE);
    CloseHandle(m_hReceiveThread);
    m_hReceiveThread = nullptr;
}

bool CComRouter::SendMessage(const LinkMessage& message) {
    if (!m_fConnected) {
        ReportToMainApp(CR_NOT_CONNECTED, ROUTER_NOT_CONNECTED);
        return false;
    }
    if (message.length < 0 || message.length > ROUTER_MAX_SEND_LENGTH) {
        Trace(1, "CComRouter::SendMessage() message refused, len=%d does not fit the send buffer of %d bytes",
              message.length, ROUTER_SEND_BUFFER_SIZE);
        ReportToMainApp(CR_ERROR, WSAEMSGSIZE);
        return true;
    }
    char wire[ROUTER_SEND_BUFFER_SIZE];
    wire[0] = static_cast<char>((message.length >> 8) & 0xFF);
    wire[1] = static_cast<char>(message.length & 0xFF);
    std::memcpy(wire + 2, message.data, static_cast<std::size_t>(message.length));
    const int total = message.length + 2;
    // A router that stops reading fills the connection: that is a broken link, not a wait.
    int sent = SendWithin(m_socket, wire, total, ROUTER_SEND_TIMEOUT_MS);
    Trace(1, "TO ROUTER: cmd=%02X len=%d", static_cast<unsigned>(message.data[0]), message.length);
    if (sent == total) {
        ReportToMainApp(CR_MESSAGE_SENT, ROUTER_OK);
    } else {
        const int error = WSAGetLastError();
        if (error == WSAETIMEDOUT) {
            Trace(1, "CComRouter::SendMessage() the router took no bytes for %u ms, the connection is given up",
                  static_cast<unsigned>(ROUTER_SEND_TIMEOUT_MS));
        }
        ReportToMainApp(CR_ERROR, error);
    }
    return true;
}

bool CComRouter::Disconnect() {
    Trace(3, "TcpBackEnd::Disconnect() called");
    std::uint64_t ended;
    SOCKET open;
    {
        platform::CriticalSectionLock lock(m_csConnection);
        m_fConnected = false;
        m_fTraceFailures = false;
        ended = m_generation.exchange(++m_lastGeneration);
        open = m_socket.exchange(INVALID_SOCKET);
    }
    if (open != INVALID_SOCKET) closesocket(open);
    // The close ends the receive thread's waits on that connection. What it is handing over
    // right now is posted before this returns; anything it reads later is not posted at all.
    while (ended != 0 && m_delivering == ended) {
        if (WaitForSingleObject(m_hDeliveredEvent, DELIVERY_WAIT_MS) != WAIT_OBJECT_0) {
            Trace(3, "CComRouter::WaitForReceiveThreadToStop() timed out.");
            return false;
        }
    }
    Trace(3, "CComRouter::CComRouter::WaitForReceiveThreadToStop() success");
    return true;
}

void CComRouter::CloseFromReceiveThread(std::uint64_t generation) {
    SOCKET open;
    {
        platform::CriticalSectionLock lock(m_csConnection);
        // A controller's Disconnect came first and closes the socket itself.
        if (m_generation != generation || !m_fConnected) return;
        m_fConnected = false;
        open = m_socket.exchange(INVALID_SOCKET);
    }
    Trace(3, "TcpBackEnd::Disconnect() called");
    if (open != INVALID_SOCKET) closesocket(open);
}

DWORD CComRouter::ReceiveThreadEntry(void* self) { return static_cast<CComRouter*>(self)->ReceiveThread(); }

DWORD CComRouter::ReceiveThread() {
    SetEvent(m_hThreadReadyEvent);
    std::uint64_t served = 0;
    while (!m_fStopThread) {
        SOCKET socket = INVALID_SOCKET;
        std::uint64_t generation = 0;
        {
            platform::CriticalSectionLock lock(m_csConnection);
            if (m_generation != served && m_socket != INVALID_SOCKET) {
                socket = m_socket;
                generation = m_generation;
                m_fTraceFailures = true;
            }
        }
        if (socket == INVALID_SOCKET) {
            // Every Connect sets the event after its connection is in place, so a connection
            // that came while the last one was read is found by the check above.
            WaitForSingleObject(m_hConnectionEvent, INFINITE);
            continue;
        }
        served = generation;
        Serve(socket, generation);
    }
    return 0;
}

void CComRouter::Serve(SOCKET socket, std::uint64_t generation) {
    // Each connection's reading is told as a receive thread of its own, which it was once.
    Trace(3, "TcpBackEnd::ReceiveThread(): Started");
    const std::atomic<SOCKET> source{socket};
    while (m_generation == generation && m_fConnected) {
        // Back-pressure: while the controller has not taken the messages already received,
        // nothing more is read, so the router holds the rest and nothing is dropped.
        if (!m_rcvQueue.WaitForRoom(BYTE_TIMEOUT_MS)) continue;
        LinkMessage message;
        const int result = WaitForMessage(source, message, generation);
        Deliver(generation, result, message);
    }
    Trace(3, "ComRouter: ReceiveThread stops");
}

void CComRouter::Deliver(std::uint64_t generation, int result, const LinkMessage& message) {
    // Disconnect moves the connection number on and then looks whether this thread is handing
    // something over; this thread says so and then looks at the number. Both sequentially
    // consistent, so one of them sees the other: Disconnect waits, or nothing is posted.
    m_delivering = generation;
    if (m_generation == generation) {
        if (result == ROUTER_OK) {
            m_rcvQueue.AppendMessage(message);
            ReportToMainApp(CR_MESSAGE_RECEIVED, ROUTER_OK);
        } else {
            // Also when this thread has just closed the connection itself: the controller
            // learns of the failure now, not at its answer time-out.
            ReportToMainApp(CR_ERROR, result);
        }
    }
    m_delivering = 0;
    if (m_generation != generation) SetEvent(m_hDeliveredEvent);
}

namespace {

int RouterCode(SocketByteResult result) {
    return result == SocketByteResult::Timeout ? ROUTER_BYTE_TIMEOUT : ROUTER_SOCKET_ERROR;
}

}  // namespace

int CComRouter::WaitForMessage(const std::atomic<SOCKET>& socket, LinkMessage& message, std::uint64_t generation) {
    message.length = 0;
    const SocketFrameSource source{&socket, &m_fTraceFailures};
    const SocketFrameWaits waits{0, BYTE_TIMEOUT_MS};
    const SocketLengthResult length = ReadFrameLength(source, waits);
    if (length.failedByte == 0) {
        if (length.result == SocketByteResult::Failed) CloseFromReceiveThread(generation);
        Trace(3, "WaitForMessage: Loop ended");
        return RouterCode(length.result);
    }
    if (length.failedByte == 1) {
        Trace(1, "TcpBackEnd::WaitForMessage 3 : Socket error %d\n", WSAGetLastError());
        if (length.result == SocketByteResult::Failed) {
            Trace(1, "WaitForMessage: Socket Error detected");
            CloseFromReceiveThread(generation);
        }
        return RouterCode(length.result);
    }
    if (length.length > LINK_MESSAGE_DATA_SIZE) {
        Trace(1, "TcpBackEnd::WaitForMessage LengthField indicate too long message\n");
        return ROUTER_LENGTH_TOO_LARGE;
    }
    const SocketByteResult body = ReadFrameBody(source, waits, length.length, message);
    if (body != SocketByteResult::Ok) {
        Trace(1, "TcpBackEnd::WaitForMessage 5 timeout");
        if (body == SocketByteResult::Failed) CloseFromReceiveThread(generation);
        // Short of the length field, so within the record.
        message.data[message.length] = 0;
        return RouterCode(body);
    }
    Trace(3, "WaitForMessage: Message ready");
    return ROUTER_OK;
}

void CComRouter::ReportToMainApp(std::int32_t reason, std::int32_t dwError) { m_pReport->Post(reason, dwError); }
