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
// A receive thread whose socket is closed ends within one 100 ms byte wait; this leaves room
// for a slow machine.
constexpr DWORD JOIN_WAIT_MS = 3000;

}  // namespace

CComRouter::CComRouter(CommReport* report, std::int32_t)
    : m_hThreadReadyEvent(CreateEventA(false, false, nullptr)),
      m_pReport(report),
      m_rcvQueue(&m_csQueue, ROUTER_QUEUE_CAPACITY) {
    std::snprintf(errorText, sizeof errorText, "%s", "No error\n");
}

CComRouter::~CComRouter() {
    Close();
    // Close leaves the socket closed, so the thread ends within its own waits; its memory
    // is this object, which must outlive it.
    if (m_hReceiveThread != nullptr) {
        WaitForSingleObject(m_hReceiveThread, INFINITE);
        CloseHandle(m_hReceiveThread);
        m_hReceiveThread = nullptr;
    }
    m_rcvQueue.Clear();
    CloseHandle(m_hThreadReadyEvent);
}

bool CComRouter::GetReceivedMessage(LinkMessage& message) { return m_rcvQueue.GetNextMessage(message); }

int CComRouter::Open() { return CommHandler() == 1 ? 0 : 1; }

void CComRouter::Close() {
    Disconnect();
    if (m_fLibraryStarted) {
        WSACleanup();
        m_fLibraryStarted = false;
    }
}

DWORD CComRouter::CommThread() { return 0; }

void CComRouter::TraceData(const char*, std::int32_t, const unsigned char*, std::int32_t) {}

void CComRouter::DebugString(const char*, std::int32_t) {}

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
    // Never two receive threads: the old one may still be inside its own Disconnect.
    if (!JoinReceiveThread(JOIN_WAIT_MS)) {
        Trace(1, "CComRouter::Connect() previous receive thread has not stopped");
        return false;
    }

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

    m_socket = s;
    m_fDisconnectRequested = false;
    // A ready signal left over from an earlier thread must not stand for the new one.
    ResetEvent(m_hThreadReadyEvent);
    m_hReceiveThread = CreateThread(&CComRouter::ReceiveThreadEntry, this, nullptr);
    m_fConnected = true;
    if (m_hReceiveThread == nullptr) {
        Trace(1, "Unable to start WorkerReceive thread");
        m_fConnected = false;
        closesocket(m_socket.exchange(INVALID_SOCKET));
        return false;
    }
    if (!SetThreadPriority(m_hReceiveThread, THREAD_PRIORITY_ABOVE_NORMAL)) {
        Trace(1, "Unable to set priority on WorkerReceive thread");
        // Connect answers for this failure itself; the thread ends without a report.
        m_fDisconnectRequested = true;
        m_fConnected = false;
        SOCKET open = m_socket.exchange(INVALID_SOCKET);
        if (open != INVALID_SOCKET) closesocket(open);
        return false;
    }
    if (WaitForSingleObject(m_hThreadReadyEvent, READY_WAIT_MS) != WAIT_OBJECT_0) {
        Disconnect();
        return false;
    }
    return true;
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
    m_fDisconnectRequested = true;
    m_fConnected = false;
    SOCKET open = m_socket.exchange(INVALID_SOCKET);
    if (open != INVALID_SOCKET) closesocket(open);
    // The closed socket ends the receive thread's waits; with no thread started there is
    // nothing to wait for.
    if (!JoinReceiveThread(JOIN_WAIT_MS)) {
        Trace(3, "CComRouter::WaitForReceiveThreadToStop() timed out.");
        return false;
    }
    Trace(3, "CComRouter::CComRouter::WaitForReceiveThreadToStop() success");
    return true;
}

void CComRouter::CloseFromReceiveThread() {
    // A controller's Disconnect cleared the flag first and closes the socket itself.
    if (!m_fConnected.exchange(false)) return;
    Trace(3, "TcpBackEnd::Disconnect() called");
    SOCKET open = m_socket.exchange(INVALID_SOCKET);
    if (open != INVALID_SOCKET) closesocket(open);
}

bool CComRouter::JoinReceiveThread(DWORD milliseconds) {
    if (m_hReceiveThread == nullptr) return true;
    if (WaitForSingleObject(m_hReceiveThread, milliseconds) != WAIT_OBJECT_0) return false;
    CloseHandle(m_hReceiveThread);
    m_hReceiveThread = nullptr;
    return true;
}

DWORD CComRouter::ReceiveThreadEntry(void* self) { return static_cast<CComRouter*>(self)->ReceiveThread(); }

DWORD CComRouter::ReceiveThread() {
    Trace(3, "TcpBackEnd::ReceiveThread(): Started");
    SetEvent(m_hThreadReadyEvent);
    while (m_socket != INVALID_SOCKET) {
        // Back-pressure: while the controller has not taken the messages already received,
        // nothing more is read, so the router holds the rest and nothing is dropped.
        if (!m_rcvQueue.WaitForRoom(BYTE_TIMEOUT_MS)) continue;
        LinkMessage message;
        int result = WaitForMessage(message);
        if (result == ROUTER_OK) {
            m_rcvQueue.AppendMessage(message);
            ReportToMainApp(CR_MESSAGE_RECEIVED, ROUTER_OK);
        } else if (!m_fDisconnectRequested) {
            // Also when this thread has just closed the connection itself: the controller
            // learns of the failure now, not at its answer time-out.
            ReportToMainApp(CR_ERROR, result);
        }
    }
    Trace(3, "ComRouter: ReceiveThread stops");
    return 0;
}

namespace {

int RouterCode(SocketByteResult result) {
    return result == SocketByteResult::Timeout ? ROUTER_BYTE_TIMEOUT : ROUTER_SOCKET_ERROR;
}

}  // namespace

int CComRouter::WaitForMessage(LinkMessage& message) {
    message.length = 0;
    const SocketFrameSource source{&m_socket, &m_fConnected};
    const SocketFrameWaits waits{0, BYTE_TIMEOUT_MS};
    const SocketLengthResult length = ReadFrameLength(source, waits);
    if (length.failedByte == 0) {
        if (length.result == SocketByteResult::Failed) CloseFromReceiveThread();
        Trace(3, "WaitForMessage: Loop ended");
        return RouterCode(length.result);
    }
    if (length.failedByte == 1) {
        Trace(1, "TcpBackEnd::WaitForMessage 3 : Socket error %d\n", WSAGetLastError());
        if (length.result == SocketByteResult::Failed) {
            Trace(1, "WaitForMessage: Socket Error detected");
            CloseFromReceiveThread();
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
        if (body == SocketByteResult::Failed) CloseFromReceiveThread();
        // Short of the length field, so within the record.
        message.data[message.length] = 0;
        return RouterCode(body);
    }
    Trace(3, "WaitForMessage: Message ready");
    return ROUTER_OK;
}

void CComRouter::ReportToMainApp(std::int32_t reason, std::int32_t dwError) { m_pReport->Post(reason, dwError); }
