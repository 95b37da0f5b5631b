// The report channel of the host back end: an ordered queue of reports (kind, code, the
// request they answer and, for a reply, the reply itself) and the event that wakes the
// controller. The worker thread posts, and so does the controller thread when the worker
// does not run; the controller resets hEvent and then takes every report in the order
// posted. The same event also carries the worker's start and stop signals, which post
// nothing, so a wake-up may find no report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/HostMessage.h"
#include "platform/Types.h"
#include "support/LinkMessage.h"
#include "support/ReportQueue.h"

// Kinds.
constexpr std::int32_t HOST_REPORT_REPLY = 0;      // the entry carries the reply
constexpr std::int32_t HOST_REPORT_SENT = 1;       // a request went out
constexpr std::int32_t HOST_REPORT_CONNECTED = 2;  // not reported by the back end
constexpr std::int32_t HOST_REPORT_FAILURE = 3;    // code says why

// Codes.
constexpr std::int32_t HOST_OK = 1000;
constexpr std::int32_t HOST_ERR_NO_CONNECTION = 2000;
constexpr std::int32_t HOST_ERR_NOT_RUNNING = 2001;
constexpr std::int32_t HOST_ERR_SEND = 2002;
constexpr std::int32_t HOST_ERR_TIMEOUT = 2003;
constexpr std::int32_t HOST_ERR_SOCKET = 2004;
constexpr std::int32_t HOST_ERR_LENGTH = 2005;

struct HostReportEntry {
    std::int32_t kind;
    std::int32_t code;
    std::uint32_t request;  // HostMessage::sequence of the request it answers
    LinkMessage reply;      // kind HOST_REPORT_REPLY only
};

// Each request gives a "sent" and then its outcome, and the worker's command queue holds
// ten requests: the most reports that wait in the usual course. More are kept, never dropped.
constexpr std::size_t HOST_REPORT_CAPACITY = 32;

class HostReport {
public:
    platform::HANDLE hEvent = nullptr;  // manual-reset, unnamed, created non-signalled

    // Queues a report without a reply behind every earlier one and sets hEvent.
    void Post(std::int32_t kind, std::int32_t code, std::uint32_t request = HOST_NO_REQUEST);
    // Queues a reply of kind HOST_REPORT_REPLY, code HOST_OK.
    void PostReply(std::uint32_t request, const LinkMessage& reply);
    // The oldest report not yet taken; false when there is none.
    bool Take(HostReportEntry& entry);

private:
    void Queue(const HostReportEntry& entry);

    ReportQueue<HostReportEntry> m_pending;
};
