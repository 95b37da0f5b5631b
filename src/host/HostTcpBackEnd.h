// The host link: carries each terminal request to the acquirer host over TCP (two-byte
// big-endian length, then the bytes) and reads exactly one reply frame back, within a limit
// on the whole wait. The controller thread calls every public operation; a worker thread of
// its own does all socket work and reports, replies included, through the HostReport.
//
//   HostTcpBackEnd host;
//   if (!host.StartUp()) ...;            // worker running
//   host.SendMessage(request);           // connects on demand; (1, 1000) then (0, 1000)
//   ... on host.Report().hEvent: reset it, take every report; kind 0 carries the reply,
//   each names its request by request.sequence
//   host.Disconnect();                   // connection closed, worker keeps running
//   host.Close();                        // worker stopped within a few seconds
#pragma once

#include <atomic>
#include <cstdint>

#include "host/HostCommand.h"
#include "host/HostCommandQueue.h"
#include "host/HostMessage.h"
#include "host/HostReport.h"
#include "platform/Socket.h"
#include "support/LinkMessage.h"

class HostTcpBackEnd {
public:
    // Tests pass a shorter limit; the product uses the default.
    explicit HostTcpBackEnd(std::int32_t replyLimitMs = HOST_REPLY_LIMIT_MS);
    virtual ~HostTcpBackEnd();
    HostTcpBackEnd(const HostTcpBackEnd&) = delete;
    HostTcpBackEnd& operator=(const HostTcpBackEnd&) = delete;

    // Starts the worker and waits up to 10000 ms for its start signal.
    bool StartUp();
    // Queues the request; false (with the report (3, 2001)) when the worker does not run.
    bool SendMessage(const HostMessage& message);
    // Queues a connect; false (with the report (3, 2000)) when the worker does not run.
    bool Connect(const char* ipAddress, std::uint16_t port);
    // Queues a disconnect when the worker runs and has a connection or commands still to
    // handle; always true.
    bool Disconnect();
    // Stops the worker. Bounded even while the worker waits in a connect or for a reply
    // without limit, and when the command queue is full: the worker's socket is closed
    // under it after a short grace time.
    void Close();
    HostReport& Report() { return m_report; }

private:
    static platform::DWORD WorkerThreadEntry(void* self);
    platform::DWORD WorkerThread();
    void EventLoop();
    // True when the command was a close.
    bool HandleCommand(const HostCommand& command);
    // `request` names the request whose connect this is, for the report of a failure.
    // A connect that takes longer than `timeoutMs` fails like a refused one.
    bool InternalConnect(const char* ipAddress, std::uint16_t port, std::uint32_t request, std::int32_t timeoutMs);
    void InternalSendMessage(const HostMessage& message);
    void ReceiveMessage(std::int32_t timeout, std::uint32_t request, std::uint64_t deadline);
    void InternalDisconnect();
    // False when the host closed the connection; whatever waited on it is dropped.
    bool DiscardWaitingBytes();
    void ReportHostEvent(std::int32_t kind, std::int32_t code, std::uint32_t request);
    // Counts the command as pending until the worker has handled it.
    void QueueCommand(const HostCommand& command);

    HostReport m_report{};
    platform::HANDLE m_hWakeEvent;
    // Worker only.
    bool m_fConnected = false;
    // Written by the worker; taken and closed by Close when the worker must be cut short.
    std::atomic<platform::SOCKET> m_socket{platform::INVALID_SOCKET};
    std::atomic<bool> m_fRunning{false};
    // Set by Close: the worker leaves its loop before its next command, whether or not the
    // close command found room in the queue.
    std::atomic<bool> m_fStopRequested{false};
    // Lives as long as the back end, so a command queued while the worker ends never
    // touches a freed queue.
    HostCommandQueue m_commandQueue;
    // Commands queued and not yet handled by the worker.
    std::atomic<int> m_commandsPending{0};
    platform::HANDLE m_hWorkerThread = nullptr;
    bool m_fLibraryStarted = false;
    // The lab setting that traces host message bodies; set by StartUp before the worker
    // starts, read by the worker.
    bool m_fTracePayloads = false;
    const std::int32_t m_replyLimit;
};
