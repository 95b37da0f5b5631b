// The router link: the terminal's application messages over one TCP connection to the local
// message router, each message preceded by its length in two bytes, most significant first.
// The controller thread calls every public operation; a receive thread started by the first
// Connect reads each connection's messages into the received-message queue and reports them
// through the CommReport. The thread lives until Close: a till connects once a transaction,
// and a thread started and joined for every connection cost each purchase its start, its
// ready wait and its join.
//
//   CComRouter link(&report, 1);
//   if (link.Open() == 0 && link.Connect()) link.SendMessage(message);  // CR_MESSAGE_SENT
//   ... on report.hEvent with CR_MESSAGE_RECEIVED: link.GetReceivedMessage(received);
//   link.Disconnect();                                                   // Connect again later
#pragma once

#include <atomic>
#include <cstdint>

#include "link/ComType.h"
#include "platform/CriticalSection.h"
#include "platform/Socket.h"
#include "support/MessageQueue.h"
#include "support/ErrorCodes.h"

// Result codes of the receive side, also dwError of the link's reports.
constexpr int ROUTER_SOCKET_ERROR = KORU_ERR_ROUTER_SOCKET;

// Room of the outgoing wire form: two length bytes and any message a LinkMessage holds.
constexpr int ROUTER_MAX_SEND_LENGTH = LINK_MESSAGE_DATA_SIZE;
constexpr int ROUTER_SEND_BUFFER_SIZE = ROUTER_MAX_SEND_LENGTH + 2;
constexpr int ROUTER_QUEUE_CAPACITY = 20;
// The limits of a connect to the router and of handing one message to it.
constexpr platform::DWORD ROUTER_CONNECT_TIMEOUT_MS = 3000;
constexpr platform::DWORD ROUTER_SEND_TIMEOUT_MS = 3000;
constexpr int ROUTER_ADDRESS_TEXT_SIZE = 30;

class CComRouter : public CComType {
public:
    // The trace switch is accepted for the common link signature and not used.
    CComRouter(CommReport* report, std::int32_t traceSwitch);
    ~CComRouter() override;
    CComRouter(const CComRouter&) = delete;
    CComRouter& operator=(const CComRouter&) = delete;

    bool GetReceivedMessage(LinkMessage& message) override;
    // 0 when the socket library started and the router address was loaded, else 1.
    int Open() override;
    void Close() override;
    platform::DWORD CommThread() override;
    // 1 on success, 0 on failure.
    int CommHandler() override;
    // False only when not connected (reported as CR_NOT_CONNECTED); every other outcome is
    // reported: CR_MESSAGE_SENT, or CR_ERROR with the socket error (WSAETIMEDOUT when the
    // router took nothing for ROUTER_SEND_TIMEOUT_MS). A record whose length
    // is outside 0 to 4096 is refused and reported as CR_ERROR with WSAEMSGSIZE.
    bool SendMessage(const LinkMessage& message) override;
    void TraceData(const char* label, std::int32_t length, const unsigned char* data, std::int32_t type) override;
    void DebugString(const char* text, std::int32_t type) override;
    // True when connected; returns at once when already connected. A router that does not
    // accept within ROUTER_CONNECT_TIMEOUT_MS is a failed connect.
    bool Connect() override;
    // Closes the socket. Once it returns, the receive thread reports nothing of the closed
    // connection: a message or failure it was handing over is either posted before the return
    // or not at all. False when that handing over did not end within its bound.
    bool Disconnect() override;

    // The address and port the next Connect uses (loaded by Open).
    const char* IpAddress() const { return m_szIpAddress; }
    std::uint16_t Port() const { return m_nPort; }

private:
    static platform::DWORD ReceiveThreadEntry(void* self);
    platform::DWORD ReceiveThread();
    // True when the receive thread runs or was started now and is ready.
    bool StartReceiveThread();
    // Ends the receive thread once no connection is left for it, and joins it.
    void StopReceiveThread();
    // Reads one connection until it ends or the controller disconnects it.
    void Serve(platform::SOCKET socket, std::uint64_t generation);
    int WaitForMessage(const std::atomic<platform::SOCKET>& socket, LinkMessage& message, std::uint64_t generation);
    // Posts what was read from the connection of `generation`, unless the controller has
    // disconnected it meanwhile.
    void Deliver(std::uint64_t generation, int result, const LinkMessage& message);
    // The receive thread's own end of a broken connection: like Disconnect, for the
    // connection it serves only.
    void CloseFromReceiveThread(std::uint64_t generation);
    void ReportToMainApp(std::int32_t reason, std::int32_t dwError);

    platform::HANDLE m_hThreadReadyEvent;
    // Auto-reset: a new connection to serve, or the thread's stop.
    platform::HANDLE m_hConnectionEvent;
    // Auto-reset: the receive thread has finished handing over something of a connection
    // that the controller has disconnected meanwhile.
    platform::HANDLE m_hDeliveredEvent;
    CommReport* m_pReport;
    platform::CriticalSection m_csQueue;
    platform::HANDLE m_hReceiveThread = nullptr;
    MessageQueue m_rcvQueue;
    char m_szIpAddress[ROUTER_ADDRESS_TEXT_SIZE] = {};
    std::uint16_t m_nPort = 0;
    // Guards the hand-over of a connection between the controller and the receive thread:
    // m_fConnected, m_socket and m_generation change together under it.
    platform::CriticalSection m_csConnection;
    std::atomic<bool> m_fConnected{false};
    // The controller's connection, by number: each Connect and each Disconnect moves it on
    // (a number no connection had before), so the receive thread tells the connection it reads
    // from the one the controller has. 0 is never a connection's.
    std::atomic<std::uint64_t> m_generation{0};
    std::uint64_t m_lastGeneration = 0;  // controller thread only
    // The connection whose message or failure the receive thread is handing over, 0 when
    // none: Disconnect waits for that to end rather than for the thread.
    std::atomic<std::uint64_t> m_delivering{0};
    // Failures of the connection being read are traced while this holds: cleared by the
    // controller's Disconnect, so the failure that its close causes leaves no trace.
    std::atomic<bool> m_fTraceFailures{false};
    std::atomic<bool> m_fStopThread{false};
    // Taken and closed by whichever thread disconnects, so only one of them closes it.
    std::atomic<platform::SOCKET> m_socket{platform::INVALID_SOCKET};
    // One WSACleanup for each WSAStartup of this link, however often Close runs.
    bool m_fLibraryStarted = false;
};
