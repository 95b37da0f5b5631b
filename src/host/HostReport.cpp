/*
 * Both posting methods fill a zeroed entry and pass it to one private step, which queues it and
 * wakes the controller.
 */
#include "host/HostReport.h"

#include "platform/Event.h"

void HostReport::Post(std::int32_t kind, std::int32_t code, std::uint32_t request) {
    HostReportEntry entry{};
    entry.kind = kind;
    entry.code = code;
    entry.request = request;
    Queue(entry);
}

void HostReport::PostReply(std::uint32_t request, const LinkMessage& reply) {
    HostReportEntry entry{};
    entry.kind = HOST_REPORT_REPLY;
    entry.code = HOST_OK;
    entry.request = request;
    entry.reply = reply;
    Queue(entry);
}

bool HostReport::Take(HostReportEntry& entry) { return m_pending.Pop(entry); }

void HostReport::Queue(const HostReportEntry& entry) {
    // Pushed before the event is set, so that a controller woken by it finds the entry.
    m_pending.Push(entry);
    platform::SetEvent(hEvent);
}
