#include "host/HostTcpBackEnd.h"

#include <cstdio>
#include <cstring>

#include "platform/Event.h"
#include "platform/Profile.h"
#include "platform/Thread.h"
#include "platform/com/Apartment.h"
#include "support/FormatPrintable.h"
#include "support/Logger.h"

using namespace platform;

namespace {

constexpr DWORD START_WAIT_MS = 10000;
constexpr DWORD START_PAUSE_MS = 100;
// An idle worker takes the close at once; one still busy after this is cut short.
constexpr DWORD CLOSE_GRACE_MS = 1000;
// With its socket closed the worker is left with nothing that blocks.
constexpr DWORD CLOSE_ABORT_WAIT_MS = 3000;
constexpr std::size_t TRACE_TEXT_SIZE = 4000;

// A host payload is opaque and may carry card data in forms no digit rule sees (packed
// digits, track or chip data): its trace gives only its length, unless the lab setting asks
// for the body.
const char* ShownPayload(const unsigned char* data, int length, bool whole, char (&text)[TRACE_TEXT_SIZE]) {
    if (whole) FormatPrintable(data, length, text, sizeof text);
    else std::snprintf(text, sizeof text, "(%d bytes)", length);
    return text;
}

}  // namespace

HostTcpBackEnd::HostTcpBackEnd()
    : m_hWakeEvent(CreateEventA(true, false, nullptr)), m_receiveQueue(&m_csReceive, HOST_RECEIVE_QUEUE_CAPACITY) {
    m_report.hEvent = CreateEventA(true, false, nullptr);
}

HostTcpBackEnd::~HostTcpBackEnd() {
    Close();
    if (m_hWorkerThread != nullptr) {
        // Close could not confirm the end, yet the worker's socket is closed: freeing this
        // object under a running worker would crash the process, so wait for it.
        WaitForSingleObject(m_hWorkerThread, INFINITE);
        CloseHandle(m_hWorkerThread);
        m_hWorkerThread = nullptr;
    }
    m_receiveQueue.Clear();
    CloseHandle(m_report.hEvent);
    CloseHandle(m_hWakeEvent);
    if (m_fLibraryStarted) WSACleanup();
}

bool HostTcpBackEnd::StartUp() {
    if (m_fRunning || m_hWorkerThread != nullptr) {
        Trace(1, "HostTcpBackEnd::StartUp() Already running");
        return false;
    }
    m_fTracePayloads = GetPrivateProfileIntA("KORU", "TraceHostPayloads", 0, KORU_INI_FILE) == 1;
    if (m_fTracePayloads) {
        Trace(4, "HostTcpBackEnd::StartUp() WARNING: TraceHostPayloads=1, host message bodies are traced: a lab "
                 "setting, never for a live till");
    }
    if (!m_fLibraryStarted) {
        WSADATA wsaData;
        int result = WSAStartup(MAKEWORD(1, 1), &wsaData);
        if (result != 0) {
            Trace(4, "HostTcpBackEnd::StartUp() WSAStartup error code: %d WSAGetLastError(): %d\n", result,
                  WSAGetLastError());
            return false;
        }
        m_fLibraryStarted = true;
    }
    m_fStopRequested = false;
    Trace(3, "HostTcpBackEnd::StartUp() calling CreateThread");
    m_hWorkerThread = CreateThread(&HostTcpBackEnd::WorkerThreadEntry, this, nullptr);
    if (m_hWorkerThread == nullptr) {
        Trace(1, "HostTcpBackEnd::StartUp() : CreateThread failed - ABORTING");
        return false;
    }
    DWORD waited = WaitForSingleObject(m_report.hEvent, START_WAIT_MS);
    if (waited == WAIT_OBJECT_0) {
        ResetEvent(m_report.hEvent);
        Trace(3, "HostTcpBackEnd::StartUp() : WorkerThread started");
        m_fRunning = true;
        return true;
    }
    if (waited == WAIT_TIMEOUT) {
        Trace(1, "HostTcpBackEnd::StartUp() : WAIT_TIMEOUT - ABORTING");
    } else {
        Trace(1, "HostTcpBackEnd::StartUp() : default - ABORTING");
    }
    return false;
}

bool HostTcpBackEnd::SendMessage(const HostMessage& message) {
    if (!m_fRunning) {
        Trace(1, "HostTcpBackEnd::SendMessage() Worker thread not started. Connect failed");
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_NOT_RUNNING);
        return false;
    }
    if (message.len < 0 || message.len > HOST_MAX_REQUEST_LENGTH) {
        Trace(1, "HostTcpBackEnd::SendMessage() message refused, len %d is outside 0 to %d", message.len,
              HOST_MAX_REQUEST_LENGTH);
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_SEND);
        return false;
    }
    Trace(3, "HostTcpBackEnd::SendMessage() Trying to send message to host");
    HostCommand command{};
    command.command = HOST_CMD_SEND_MESSAGE;
    std::size_t addressLength = strnlen(message.ipAddress, sizeof message.ipAddress - 1);
    std::memcpy(command.message.ipAddress, message.ipAddress, addressLength);
    command.message.port = message.port;
    command.message.len = message.len;
    command.message.timeout = message.timeout;
    std::memcpy(command.message.data, message.data, static_cast<std::size_t>(message.len));
    m_commandQueue.AppendCommandToQueue(command);
    SetEvent(m_hWakeEvent);
    return true;
}

bool HostTcpBackEnd::Connect(const char* ipAddress, std::uint16_t port) {
    if (!m_fRunning) {
        Trace(1, "HostTcpBackEnd::Connect() Worker thread not started. Connect failed");
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION);
        return false;
    }
    Trace(3, "HostTcpBackEnd::Connect() Signalling thread to connect");
    HostCommand command{};
    command.command = HOST_CMD_CONNECT;
    if (ipAddress != nullptr) {
        std::size_t length = strnlen(ipAddress, sizeof command.message.ipAddress - 1);
        std::memcpy(command.message.ipAddress, ipAddress, length);
    }
    command.message.port = port;
    m_commandQueue.AppendCommandToQueue(command);
    Trace(3, "HostTcpBackEnd::Connect() Trying to connect to host");
    SetEvent(m_hWakeEvent);
    return true;
}

bool HostTcpBackEnd::Disconnect() {
    if (m_fRunning) {
        Trace(3, "HostTcpBackEnd::Disconnect() Trying to disconnect");
        HostCommand command{};
        command.command = HOST_CMD_DISCONNECT;
        m_commandQueue.AppendCommandToQueue(command);
        SetEvent(m_hWakeEvent);
    }
    return true;
}

void HostTcpBackEnd::Close() {
    Trace(3, "HostTcpBackEnd::Close() Trying to stop thread");
    if (m_hWorkerThread != nullptr) {
        m_fStopRequested = true;
        HostCommand command{};
        command.command = HOST_CMD_CLOSE;
        m_commandQueue.AppendCommandToQueue(command);
        SetEvent(m_hWakeEvent);
        if (WaitForSingleObject(m_hWorkerThread, CLOSE_GRACE_MS) != WAIT_OBJECT_0) {
            Trace(1, "HostTcpBackEnd::Close() worker busy, closing its socket");
            SOCKET open = m_socket.exchange(INVALID_SOCKET);
            if (open != INVALID_SOCKET) closesocket(open);
            if (WaitForSingleObject(m_hWorkerThread, CLOSE_ABORT_WAIT_MS) != WAIT_OBJECT_0) {
                Trace(1, "HostTcpBackEnd::Close() worker did not stop");
                return;
            }
        }
        CloseHandle(m_hWorkerThread);
        m_hWorkerThread = nullptr;
        m_fRunning = false;
    }
    Trace(3, "HostTcpBackEnd::Close() Thread stopped");
}

bool HostTcpBackEnd::GetReceivedMessage(LinkMessage& message) { return m_receiveQueue.GetNextMessage(message); }

DWORD HostTcpBackEnd::WorkerThreadEntry(void* self) { return static_cast<HostTcpBackEnd*>(self)->WorkerThread(); }

DWORD HostTcpBackEnd::WorkerThread() {
    Trace(3, "HostTcpBackEnd::WorkerThread() about to start EventLoop");
    EventLoop();
    return 0;
}

void HostTcpBackEnd::EventLoop() {
    const bool inApartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    m_fRunning = true;
    Trace(3, "HostTcpBackEnd::EventLoop() Startup");
    Trace(3, "HostTcpBackEnd::EventLoop() started");
    SetEvent(m_report.hEvent);
    Sleep(START_PAUSE_MS);

    bool closing = false;
    while (!closing) {
        Trace(2, "HostTcpBackEnd::EventLoop() About to call WaitForSingleObject");
        DWORD waited = WaitForSingleObject(m_hWakeEvent, INFINITE);
        if (waited != WAIT_OBJECT_0) {
            if (waited == WAIT_TIMEOUT) {
                Trace(1, "HostTcpBackEnd::EventLoop() : WAIT_TIMEOUT");
            } else {
                Trace(1, "HostTcpBackEnd::EventLoop() : default");
            }
            continue;
        }
        ResetEvent(m_hWakeEvent);
        Trace(2, "HostTcpBackEnd::EventLoop() Event received");
        bool first = true;
        while (!closing) {
            if (m_fStopRequested) {
                InternalDisconnect();
                closing = true;
                break;
            }
            HostCommand command;
            if (!m_commandQueue.GetNextCommandFromQueue(command)) {
                if (first) Trace(1, "HostTcpBackEnd::EventLoop() ERROR getting command from queue");
                break;
            }
            first = false;
            closing = HandleCommand(command);
        }
    }

    m_fRunning = false;
    Trace(3, "HostTcpBackEnd::EventLoop() : Thread Exit");
    m_commandQueue.Clear();
    SetEvent(m_report.hEvent);
    if (inApartment) CoUninitialize();
}

bool HostTcpBackEnd::HandleCommand(const HostCommand& command) {
    switch (command.command) {
        case HOST_CMD_CONNECT:
            Trace(3, "HostTcpBackEnd::EventLoop() HOST_CMD_CONNECT calling InternalConnect");
            InternalConnect(command.message.ipAddress, command.message.port);
            return false;
        case HOST_CMD_SEND_MESSAGE:
            Trace(3, "HostTcpBackEnd::EventLoop() HOST_CMD_SEND_MESSAGE calling InternalSendMessage");
            InternalSendMessage(command.message);
            return false;
        case HOST_CMD_CLOSE:
            Trace(3, "HostTcpBackEnd::EventLoop() HOST_CMD_CLOSE calling InternalDisconnect and trying to stop thread");
            InternalDisconnect();
            return true;
        case HOST_CMD_DISCONNECT:
            Trace(3, "HostTcpBackEnd::EventLoop() HOST_CMD_DISCONNECT calling InternalDisconnect");
            InternalDisconnect();
            return false;
        default:
            return false;
    }
}

bool HostTcpBackEnd::InternalConnect(const char* ipAddress, std::uint16_t port) {
    Trace(2, "HostTcpBackEnd::InternalConnect() called ipaddress: %s port: %d", ipAddress, port);
    if (m_fConnected) {
        Trace(1, "HostTcpBackEnd::InternalConnect(): Already connected");
        return true;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        Trace(1, "HostTcpBackEnd::InternalConnect() Error at socket(): %ld\n", static_cast<long>(WSAGetLastError()));
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION);
        return false;
    }
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(port);
    host.sin_addr.s_addr = inet_addr(ipAddress);
    if (host.sin_addr.s_addr == INADDR_NONE) {
        Trace(1, "HostTcpBackEnd::InternalConnect(): Invalid server address");
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION);
        closesocket(s);
        return false;
    }
    Trace(2, "HostTcpBackEnd::InternalConnect: Trying to connect");
    // Published before the connect so Close can cut a connect that blocks; a Close that
    // came first is seen here instead.
    m_socket = s;
    bool stopped = m_fStopRequested;
    if (stopped || connect(s, reinterpret_cast<const sockaddr*>(&host), sizeof host) == SOCKET_ERROR) {
        Trace(1, "TcpBackEnd:InternalConnect() Connect failed failed error: %d\n", WSAGetLastError());
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION);
        SOCKET open = m_socket.exchange(INVALID_SOCKET);
        if (open != INVALID_SOCKET) closesocket(open);
        return false;
    }
    Trace(3, "HostTcpBackEnd::InternalConnect: *** Connected ***");
    m_fConnected = true;
    return true;
}

void HostTcpBackEnd::InternalSendMessage(const HostMessage& message) {
    if (!m_fConnected) {
        Trace(3, "HostTcpBackEnd::InternalSendMessage() Host not connected, trying to connect");
        if (!InternalConnect(message.ipAddress, message.port)) {
            Trace(1, "HostTcpBackEnd::InternalSendMessage() InternalConnect() failed - returning");
            return;
        }
    } else {
        Trace(2, "HostTcpBackEnd::InternalSendMessage() *********** Already connected to Host *****************");
    }
    Trace(3, "HostTcpBackEnd::InternalSendMessage() Trying to send msg to host");
    // SendMessage refused other lengths before queueing.
    const int length = message.len;
    char frame[HOST_MAX_REQUEST_LENGTH + 2];
    frame[0] = static_cast<char>((length >> 8) & 0xFF);
    frame[1] = static_cast<char>(length & 0xFF);
    std::memcpy(frame + 2, message.data, static_cast<std::size_t>(length));
    char text[TRACE_TEXT_SIZE];
    Trace(3, "HostTcpBackEnd: MSG TO HOST : len %d  msg: %s", length,
          ShownPayload(message.data, length, m_fTracePayloads, text));
    int sent = send(m_socket, frame, length + 2, 0);
    if (sent != length + 2) {
        Trace(1, "HostTcpBackEnd::InternalSendMessage(): send failed, sent != message->len WSAGetLastError: %d",
              WSAGetLastError());
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_SEND);
        Disconnect();
        return;
    }
    ReportHostEvent(HOST_REPORT_SENT, HOST_OK);
    ReceiveMessage(message.timeout);
}

void HostTcpBackEnd::ReceiveMessage(std::int32_t timeout) {
    Trace(3, "HostTcpBackEnd::ReceiveMessage() Trying to receive reply");
    const SOCKET s = m_socket;
    unsigned char lengthBytes[2];
    for (unsigned char& byte : lengthBytes) {
        int result = ReadSocketByte(s, timeout, byte);
        if (result != HOST_OK) {
            ReportHostEvent(HOST_REPORT_FAILURE, result);
            InternalDisconnect();
            return;
        }
    }
    const int expected = lengthBytes[0] * 256 + lengthBytes[1];
    if (expected > HOST_MAX_REPLY_LENGTH) {
        Trace(1, "TcpBackEnd::WaitForMessage LengthField indicate too long message\n");
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_LENGTH);
        InternalDisconnect();
        return;
    }
    Trace(3, "HostTcpBackEnd::ReceiveMessage() Got length field");
    LinkMessage reply;
    reply.length = 0;
    while (reply.length < expected) {
        unsigned char byte = 0;
        int result = ReadSocketByte(s, timeout, byte);
        if (result != HOST_OK) {
            Trace(1,
                  "HostTcpBackEnd::ReceiveMessage() Failed to receive msg. Got %d bytes, length field indicates %d "
                  "bytes",
                  reply.length, expected);
            ReportHostEvent(HOST_REPORT_FAILURE, result);
            InternalDisconnect();
            return;
        }
        reply.data[reply.length++] = byte;
    }
    m_receiveQueue.AppendMessage(reply);
    char text[TRACE_TEXT_SIZE];
    Trace(2, "HostTcpBackEnd: Msg from HOST: len=%d msg: %s", reply.length,
          ShownPayload(reply.data, reply.length, m_fTracePayloads, text));
    ReportHostEvent(HOST_REPORT_REPLY, HOST_OK);
}

int HostTcpBackEnd::ReadSocketByte(SOCKET s, std::int32_t timeout, unsigned char& byte) {
    platform::fd_set readable;
    FdZero(&readable);
    FdSet(s, &readable);
    platform::timeval wait{static_cast<long>(timeout / 1000), static_cast<long>(timeout % 1000) * 1000};
    int ready = select(0, &readable, nullptr, nullptr, timeout > 0 ? &wait : nullptr);
    const int handle = static_cast<int>(s);
    if (ready == SOCKET_ERROR) {
        if (m_fConnected) Trace(1, "Socket error sock=%d wsagetlasterror=%d\n", handle, WSAGetLastError());
        return HOST_ERR_SOCKET;
    }
    if (ready == 0) {
        if (m_fConnected) Trace(1, "Socket timeout sock=%d wsagetlasterror=%d\n", handle, WSAGetLastError());
        return HOST_ERR_TIMEOUT;
    }
    if (!FdIsSet(s, &readable)) {
        Trace(1, "FD_ISSET Socket failed sock=%d wsagetlasterror=%d", handle, WSAGetLastError());
        return HOST_ERR_SOCKET;
    }
    char received = 0;
    if (recv(s, &received, 1, 0) != 1) {
        Trace(1, "read on Socket failed sock=%d wsagetlasterror=%d", handle, WSAGetLastError());
        return HOST_ERR_SOCKET;
    }
    byte = static_cast<unsigned char>(received);
    return HOST_OK;
}

void HostTcpBackEnd::InternalDisconnect() {
    Trace(3, "HostTcpBackEnd::InternalDisconnect() calling closesocket");
    SOCKET open = m_socket.exchange(INVALID_SOCKET);
    if (open != INVALID_SOCKET) closesocket(open);
    m_fConnected = false;
}

// Posted by the worker and, when it does not run, by the controller thread.
void HostTcpBackEnd::ReportHostEvent(std::int32_t kind, std::int32_t code) { m_report.Post(kind, code); }
