/*
 * Carries requests to the host over one TCP connection on a worker thread, so the controller does
 * not wait on the network. Public calls copy their arguments into a queued command and set a wake
 * event; the worker takes the commands in order, connects when needed, sends the request behind
 * its length, reads the reply and posts the outcome to the report channel. StartUp must succeed
 * before a connect or a send is accepted, and Close ends the thread. Both threads use the socket,
 * which is swapped out atomically so that one side alone closes it.
 */
#include "host/HostTcpBackEnd.h"

#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Profile.h"
#include "platform/Thread.h"
#include "platform/com/Apartment.h"
#include "support/FormatPrintable.h"
#include "support/Logger.h"
#include "support/SocketFrameReader.h"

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
    // The parameter is a reference to the array, so sizeof gives its full 4000 bytes and not the
    // size of a pointer.
    if (whole) FormatPrintable(data, length, text, sizeof text);
    else std::snprintf(text, sizeof text, "(%d bytes)", length);
    return text;
}

}  // namespace

HostTcpBackEnd::HostTcpBackEnd(std::int32_t replyLimitMs)
    : m_hWakeEvent(CreateEventA(true, false, nullptr)), m_replyLimit(replyLimitMs) {
    // Both events are manual-reset: a signal set before the other thread waits is kept until that
    // thread resets it.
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
    // The worker uses both events until it exits, so they are closed only after its end.
    CloseHandle(m_report.hEvent);
    CloseHandle(m_hWakeEvent);
    // Balances the single WSAStartup that succeeded, however often StartUp and Close ran.
    if (m_fLibraryStarted) WSACleanup();
}

// Starts the worker and waits up to 10 s for its first signal. A thread handle still held counts
// as running, also after a start that timed out or a Close that could not confirm the end, so a
// second worker never joins the first on the same queue and socket.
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
    // Both are reset before the thread exists. The count can be left above zero by the last stop:
    // Close queues a command (count 1), the worker sees the stop flag first and leaves without
    // counting down.
    m_fStopRequested = false;
    m_commandsPending = 0;
    Trace(3, "HostTcpBackEnd::StartUp() calling CreateThread");
    m_hWorkerThread = CreateThread(&HostTcpBackEnd::WorkerThreadEntry, this, nullptr);
    if (m_hWorkerThread == nullptr) {
        Trace(1, "HostTcpBackEnd::StartUp() : CreateThread failed - ABORTING");
        return false;
    }
    DWORD waited = WaitForSingleObject(m_report.hEvent, START_WAIT_MS);
    if (waited == WAIT_OBJECT_0) {
        // The start signal came on the report event; without this reset the controller would wake
        // for a report that does not exist.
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

// Runs on the caller's thread and returns before anything is sent. True does not mean that the
// host got the request; that is told by the reports that carry the same sequence.
bool HostTcpBackEnd::SendMessage(const HostMessage& message) {
    if (!m_fRunning) {
        Trace(1, "HostTcpBackEnd::SendMessage() Worker thread not started. Connect failed");
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_NOT_RUNNING, message.sequence);
        return false;
    }
    // The length sizes the copy below and the worker's frame, so it is checked before either: 0
    // and 2048 pass, -1 and 2049 are refused with a report.
    if (message.len < 0 || message.len > HOST_MAX_REQUEST_LENGTH) {
        Trace(1, "HostTcpBackEnd::SendMessage() message refused, len %d is outside 0 to %d", message.len,
              HOST_MAX_REQUEST_LENGTH);
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_SEND, message.sequence);
        return false;
    }
    Trace(3, "HostTcpBackEnd::SendMessage() Trying to send message to host");
    HostCommand command{};
    command.command = HOST_CMD_SEND_MESSAGE;
    // At most 127 characters are taken; the command was zeroed, so the copy ends in a NUL even
    // when the source field has none.
    std::size_t addressLength = strnlen(message.ipAddress, sizeof message.ipAddress - 1);
    std::memcpy(command.message.ipAddress, message.ipAddress, addressLength);
    command.message.port = message.port;
    command.message.len = message.len;
    command.message.timeout = message.timeout;
    command.message.sequence = message.sequence;
    std::memcpy(command.message.data, message.data, static_cast<std::size_t>(message.len));
    QueueCommand(command);
    SetEvent(m_hWakeEvent);
    return true;
}

// Queues a connect without a request. Only its failure is reported, under HOST_NO_REQUEST; a
// connection that succeeds posts nothing. A null address is queued as an empty one.
bool HostTcpBackEnd::Connect(const char* ipAddress, std::uint16_t port) {
    if (!m_fRunning) {
        Trace(1, "HostTcpBackEnd::Connect() Worker thread not started. Connect failed");
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION, HOST_NO_REQUEST);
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
    QueueCommand(command);
    Trace(3, "HostTcpBackEnd::Connect() Trying to connect to host");
    SetEvent(m_hWakeEvent);
    return true;
}

void HostTcpBackEnd::QueueCommand(const HostCommand& command) {
    // Counted before the worker can see the command. The other way round, a fast worker could
    // count down first, and Disconnect could read zero while a command is still in hand. A command
    // the full queue refused is taken off again.
    m_commandsPending.fetch_add(1);
    if (!m_commandQueue.AppendCommandToQueue(command)) m_commandsPending.fetch_sub(1);
}

// The disconnect is queued like the other commands, so those already waiting are handled first.
// The result is true in each case, also when no worker runs.
bool HostTcpBackEnd::Disconnect() {
    // An idle worker without a connection has nothing to close: waking it would carry
    // nothing. Commands come from the controller thread, or from the worker while it still
    // handles one, so an idle worker stays idle while this looks.
    if (m_fRunning && m_commandsPending.load() == 0 && m_socket.load() == INVALID_SOCKET) {
        Trace(3, "HostTcpBackEnd::Disconnect() not connected");
        return true;
    }
    if (m_fRunning) {
        Trace(3, "HostTcpBackEnd::Disconnect() Trying to disconnect");
        HostCommand command{};
        command.command = HOST_CMD_DISCONNECT;
        QueueCommand(command);
        SetEvent(m_hWakeEvent);
    }
    return true;
}

// Stops the worker in two stages: it asks and waits 1 s, then closes the socket under the worker
// to break a blocking call and waits 3 s more. If that fails too, the handle is kept, which makes
// StartUp refuse and the destructor wait. Without a worker it only traces, so it may be called
// again.
void HostTcpBackEnd::Close() {
    Trace(3, "HostTcpBackEnd::Close() Trying to stop thread");
    if (m_hWorkerThread != nullptr) {
        // Set before the wake-up, because the worker looks at it ahead of each command: requests
        // still queued are dropped, not sent.
        m_fStopRequested = true;
        HostCommand command{};
        command.command = HOST_CMD_CLOSE;
        QueueCommand(command);
        SetEvent(m_hWakeEvent);
        if (WaitForSingleObject(m_hWorkerThread, CLOSE_GRACE_MS) != WAIT_OBJECT_0) {
            Trace(1, "HostTcpBackEnd::Close() worker busy, closing its socket");
            // The exchange gives the socket to one thread only; the other gets INVALID_SOCKET. A
            // second closesocket could hit a newer socket that was given the same number.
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

// CreateThread takes a plain function, so the object travels as its argument.
DWORD HostTcpBackEnd::WorkerThreadEntry(void* self) { return static_cast<HostTcpBackEnd*>(self)->WorkerThread(); }

DWORD HostTcpBackEnd::WorkerThread() {
    Trace(3, "HostTcpBackEnd::WorkerThread() about to start EventLoop");
    EventLoop();
    return 0;
}

// The worker's life: it signals its start, then sleeps until woken and empties the queue at each
// wake-up, until the stop flag or a close command ends it.
void HostTcpBackEnd::EventLoop() {
    // Kept for the exit: CoUninitialize may only be called to match a CoInitializeEx that
    // succeeded.
    const bool inApartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    m_fRunning = true;
    Trace(3, "HostTcpBackEnd::EventLoop() Startup");
    Trace(3, "HostTcpBackEnd::EventLoop() started");
    SetEvent(m_report.hEvent);
    // Commands queued during this pause are not lost: they wait in the queue and the wake event
    // stays set.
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
        // Reset before the queue is emptied, not after. A command added during the loop below is
        // either taken there or leaves the event set for another round; a later reset could wipe
        // out its signal and leave it waiting.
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
                // After a command, an empty queue is the normal end of the round, so only an empty
                // first look is traced. It also occurs when the last round took a command before
                // its SetEvent came.
                if (first) Trace(1, "HostTcpBackEnd::EventLoop() ERROR getting command from queue");
                break;
            }
            first = false;
            closing = HandleCommand(command);
            // Counted down after the handling, not when the command is taken, so zero means an
            // idle worker and not just an empty queue. Disconnect relies on this.
            m_commandsPending.fetch_sub(1);
        }
    }

    m_fRunning = false;
    Trace(3, "HostTcpBackEnd::EventLoop() : Thread Exit");
    // Commands left at the stop are dropped without a report, so that a worker started later does
    // not carry them out.
    m_commandQueue.Clear();
    SetEvent(m_report.hEvent);
    if (inApartment) CoUninitialize();
}

// True ends the event loop, which only a close asks for; an unknown command is ignored.
bool HostTcpBackEnd::HandleCommand(const HostCommand& command) {
    switch (command.command) {
        case HOST_CMD_CONNECT:
            Trace(3, "HostTcpBackEnd::EventLoop() HOST_CMD_CONNECT calling InternalConnect");
            InternalConnect(command.message.ipAddress, command.message.port, HOST_NO_REQUEST, m_replyLimit);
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

// Returns true when there is a connection, also when it was already open; the address and port are
// then not compared. A failure is reported once under the given request and leaves no socket open.
bool HostTcpBackEnd::InternalConnect(const char* ipAddress, std::uint16_t port, std::uint32_t request,
                                     std::int32_t timeoutMs) {
    Trace(2, "HostTcpBackEnd::InternalConnect() called ipaddress: %s port: %d", ipAddress, port);
    if (m_fConnected) {
        Trace(1, "HostTcpBackEnd::InternalConnect(): Already connected");
        return true;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        Trace(1, "HostTcpBackEnd::InternalConnect() Error at socket(): %ld\n", static_cast<long>(WSAGetLastError()));
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION, request);
        return false;
    }
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(port);
    host.sin_addr.s_addr = inet_addr(ipAddress);
    // inet_addr reads numeric addresses only, so a host name is refused here and not looked up.
    if (host.sin_addr.s_addr == INADDR_NONE) {
        Trace(1, "HostTcpBackEnd::InternalConnect(): Invalid server address");
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION, request);
        closesocket(s);
        return false;
    }
    Trace(2, "HostTcpBackEnd::InternalConnect: Trying to connect");
    // Published before the connect so Close can cut a connect that blocks; a Close that
    // came first is seen here instead.
    m_socket = s;
    bool stopped = m_fStopRequested;
    if (stopped || ConnectWithin(s, reinterpret_cast<const sockaddr*>(&host), sizeof host,
                                 static_cast<platform::DWORD>(timeoutMs)) == SOCKET_ERROR) {
        Trace(1, "TcpBackEnd:InternalConnect() Connect failed failed error: %d\n", WSAGetLastError());
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION, request);
        // Close may have taken the socket to break the connect; the exchange then yields
        // INVALID_SOCKET and nothing is closed twice.
        SOCKET open = m_socket.exchange(INVALID_SOCKET);
        if (open != INVALID_SOCKET) closesocket(open);
        return false;
    }
    Trace(3, "HostTcpBackEnd::InternalConnect: *** Connected ***");
    m_fConnected = true;
    return true;
}

// One whole exchange, during which the worker takes no other command. A failure before or in the
// send gives one failure report; after a send there is a "sent" report, followed by the reply or a
// failure.
void HostTcpBackEnd::InternalSendMessage(const HostMessage& message) {
    // The limit covers the connect as well, so a host that never accepts ends as a host
    // failure at the terminal before the controller's own answer wait runs out.
    const std::uint64_t deadline = GetTickCount64() + static_cast<std::uint64_t>(m_replyLimit);
    if (!m_fConnected) {
        Trace(3, "HostTcpBackEnd::InternalSendMessage() Host not connected, trying to connect");
        if (!InternalConnect(message.ipAddress, message.port, message.sequence, m_replyLimit)) {
            Trace(1, "HostTcpBackEnd::InternalSendMessage() InternalConnect() failed - returning");
            return;
        }
    } else {
        Trace(2, "HostTcpBackEnd::InternalSendMessage() *********** Already connected to Host *****************");
        // A good reply leaves the connection open, so it may have gone stale since the last
        // request and is checked before it is used again.
        if (!DiscardWaitingBytes()) {
            // The host closed the connection meanwhile: the request goes on a new one.
            InternalDisconnect();
            if (!InternalConnect(message.ipAddress, message.port, message.sequence, m_replyLimit)) {
                Trace(1, "HostTcpBackEnd::InternalSendMessage() InternalConnect() failed - returning");
                return;
            }
        }
    }
    Trace(3, "HostTcpBackEnd::InternalSendMessage() Trying to send msg to host");
    // SendMessage refused other lengths before queueing.
    const int length = message.len;
    char frame[HOST_MAX_REQUEST_LENGTH + 2];
    // The length goes high byte first and does not count itself: 300 data bytes (0x012C) go out as
    // 01 2C and then the data, 302 bytes in all.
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
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_SEND, message.sequence);
        // Called on the worker itself, this only queues the disconnect for a later turn of the
        // event loop. The current command is still counted, so the worker is not mistaken for an
        // idle one.
        Disconnect();
        return;
    }
    // Posted before the wait for the reply, so the controller takes it ahead of the outcome.
    ReportHostEvent(HOST_REPORT_SENT, HOST_OK, message.sequence);
    // The deadline was set before the connect: with a limit of 60000 ms, a connect that took 20000
    // leaves about 40000 for the reply.
    ReceiveMessage(message.timeout, message.sequence, deadline);
}

// Bytes that wait on the connection before a request goes out answer no request of ours (a
// host that answered twice, say); left there, they would be read as this request's reply.
bool HostTcpBackEnd::DiscardWaitingBytes() {
    int discarded = 0;
    char bytes[512];
    for (;;) {
        platform::fd_set readable;
        FdZero(&readable);
        FdSet(m_socket, &readable);
        const platform::timeval none{0, 0};
        // The zero time makes select a poll: 0 means that nothing waits and the connection can
        // carry the request.
        const int ready = select(0, &readable, nullptr, nullptr, &none);
        if (ready == 0) break;
        // A closed connection also counts as readable, and recv then returns 0. A failed select is
        // treated the same way, so the caller reconnects.
        const int got = ready == 1 ? recv(m_socket, bytes, sizeof bytes, 0) : SOCKET_ERROR;
        if (got <= 0) {
            Trace(2, "HostTcpBackEnd::InternalSendMessage() %d bytes waiting before the request discarded, the "
                     "host closed the connection",
                  discarded);
            return false;
        }
        // More than one round may be needed: 1200 waiting bytes can come as 512, 512 and 176.
        discarded += got;
    }
    if (discarded > 0) {
        Trace(2, "HostTcpBackEnd::InternalSendMessage() %d bytes waiting before the request discarded", discarded);
    }
    return true;
}

namespace {

std::int32_t HostCode(SocketByteResult result) {
    return result == SocketByteResult::Timeout ? HOST_ERR_TIMEOUT : HOST_ERR_SOCKET;
}

}  // namespace

// Reads the length field and then that many bytes, and posts one report, the reply or a failure.
// Each failure also closes the connection, since the rest of a late or broken reply would be read
// as the answer to the next request.
void HostTcpBackEnd::ReceiveMessage(std::int32_t timeout, std::uint32_t request, std::uint64_t deadline) {
    Trace(3, "HostTcpBackEnd::ReceiveMessage() Trying to receive reply");
    // The reader gets the socket's address and not a copy of its value, so it can see that Close
    // has swapped it out.
    const SocketFrameSource source{&m_socket};
    // The time-out applies to each byte, the deadline to the whole reply. With a time-out of 5000
    // ms, a host that sends a byte every 4 s keeps within the first and is ended by the second;
    // with 0 only the deadline is left.
    const SocketFrameWaits waits{timeout, timeout, deadline};
    const auto failed = [&](SocketByteResult result) {
        // Either limit ends as Timeout and gives the same report code; the clock tells which one
        // ran out, for the trace alone.
        if (result == SocketByteResult::Timeout && GetTickCount64() >= deadline) {
            Trace(1, "HostTcpBackEnd::ReceiveMessage() no whole reply within %d ms of the send", m_replyLimit);
        }
        ReportHostEvent(HOST_REPORT_FAILURE, HostCode(result), request);
        InternalDisconnect();
    };
    const SocketLengthResult length = ReadFrameLength(source, waits);
    if (length.result != SocketByteResult::Ok) {
        failed(length.result);
        return;
    }
    // A length of 4096 is accepted and 4097 refused before any of the body is read. The connection
    // must go as well, or the unread body would be taken for the next length field.
    if (length.length > HOST_MAX_REPLY_LENGTH) {
        Trace(1, "TcpBackEnd::WaitForMessage LengthField indicate too long message\n");
        ReportHostEvent(HOST_REPORT_FAILURE, HOST_ERR_LENGTH, request);
        InternalDisconnect();
        return;
    }
    Trace(3, "HostTcpBackEnd::ReceiveMessage() Got length field");
    LinkMessage reply;
    const SocketByteResult body = ReadFrameBody(source, waits, length.length, reply);
    if (body != SocketByteResult::Ok) {
        Trace(1,
              "HostTcpBackEnd::ReceiveMessage() Failed to receive msg. Got %d bytes, length field indicates %d "
              "bytes",
              reply.length, length.length);
        failed(body);
        return;
    }
    char text[TRACE_TEXT_SIZE];
    Trace(2, "HostTcpBackEnd: Msg from HOST: len=%d msg: %s", reply.length,
          ShownPayload(reply.data, reply.length, m_fTracePayloads, text));
    m_report.PostReply(request, reply);
}

// May be called without a connection: it then only clears the flag. The cleared flag makes the
// next request open a new connection.
void HostTcpBackEnd::InternalDisconnect() {
    Trace(3, "HostTcpBackEnd::InternalDisconnect() calling closesocket");
    SOCKET open = m_socket.exchange(INVALID_SOCKET);
    if (open != INVALID_SOCKET) closesocket(open);
    m_fConnected = false;
}

// Posted by the worker and, when it does not run, by the controller thread.
void HostTcpBackEnd::ReportHostEvent(std::int32_t kind, std::int32_t code, std::uint32_t request) {
    m_report.Post(kind, code, request);
}
