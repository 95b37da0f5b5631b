// The router link: the terminal's application messages over one TCP connection to the local
// message router, each message preceded by its length in two bytes, most significant first.
// The controller thread calls every public operation; a receive thread started by Connect
// reads messages into the received-message queue and reports them through the CommReport.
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
    // Closes the socket and joins the receive thread, if one was started. The receive
    // thread reports nothing of the closed connection.
    bool Disconnect() override;

    // The address and port the next Connect uses (loaded by Open).
    const char* IpAddress() const { return m_szIpAddress; }
    std::uint16_t Port() const { return m_nPort; }

private:
    static platform::DWORD ReceiveThreadEntry(void* self);
    platform::DWORD ReceiveThread();
    int WaitForMessage(LinkMessage& message);
    // The receive thread's own end of a broken connection: like Disconnect, without waiting
    // for itself to stop.
    void CloseFromReceiveThread();
    // Waits for the previous receive thread to end and releases its handle.
    bool JoinReceiveThread(platform::DWORD milliseconds);
    void ReportToMainApp(std::int32_t reason, std::int32_t dwError);

    platform::HANDLE m_hThreadReadyEvent;
    CommReport* m_pReport;
    platform::CriticalSection m_csQueue;
    platform::HANDLE m_hReceiveThread = nullptr;
    MessageQueue m_rcvQueue;
    char m_szIpAddress[ROUTER_ADDRESS_TEXT_SIZE] = {};
    std::uint16_t m_nPort = 0;
    std::atomic<bool> m_fConnected{false};
    // Set by the controller's Disconnect before it closes the socket, so the receive thread
    // tells the failure that this close causes from one it found itself; cleared by Connect
    // before the next receive thread starts.
    std::atomic<bool> m_fDisconnectRequested{false};
    // Read afresh by the receive thread before every read; taken and closed by whichever thread
    // disconnects, so only one of them closes it.
    std::atomic<platform::SOCKET> m_socket{platform::INVALID_SOCKET};
    // One WSACleanup for each WSAStartup of this link, however often Close runs.
    bool m_fLibraryStarted = false;
};
