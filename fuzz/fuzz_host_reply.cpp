// Fuzz target: the host back end's reply reader, over a real loopback connection. For every
// input the back end sends one request; the host reads it, answers with the input's bytes
// and closes. A whole frame (two-byte length up to 4096, then that many bytes) must arrive
// as exactly that reply; a longer length must be refused with 2005; anything cut short must
// fail with the socket error 2004, never hang.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "common/LoopbackServer.h"
#include "common/ReportWait.h"
#include "host/HostTcpBackEnd.h"
#include "platform/Event.h"

namespace {

constexpr int kOutcomeWaitMs = 5000;
const char kRequest[] = "PING";

struct Harness {
    LoopbackServer host;
    HostTcpBackEnd backEnd;
    HostMessage request{};

    Harness() {
        fuzz::Expect(backEnd.StartUp(), "host back end starts");
        std::snprintf(request.ipAddress, sizeof request.ipAddress, "%s", "127.0.0.1");
        request.port = host.Port();
        request.len = static_cast<std::int32_t>(sizeof kRequest - 1);
        std::memcpy(request.data, kRequest, sizeof kRequest - 1);
        request.timeout = 2000;
    }
};

Harness* harness = nullptr;

// The report that ends the request, a reply or a failure (the "sent" report comes first).
HostReportEntry AwaitOutcome() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOutcomeWaitMs);
    const auto left = [&until] {
        return std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    };
    HostReportEntry entry{};
    while (TakeNextReport(harness->backEnd.Report(), entry, left())) {
        if (entry.kind == HOST_REPORT_REPLY || entry.kind == HOST_REPORT_FAILURE) return entry;
    }
    fuzz::Fail("host back end ends every request with a reply or a failure");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TraceEverything();
    harness = new Harness;
    // The last Disconnect is still on its way through the worker when the run ends: the
    // back end is closed and its worker joined before the process takes its statics down.
    std::atexit([] { delete harness; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Expect(harness->backEnd.SendMessage(harness->request), "request queued");
    fuzz::Expect(harness->host.Accept(5000), "host accepts the back end");
    std::string request;
    fuzz::Expect(harness->host.Receive(request, 2 + sizeof kRequest - 1, 5000), "host receives the request");
    fuzz::Expect(request == std::string("\x00\x04", 2) + kRequest, "request framed");
    harness->host.Send(std::string(reinterpret_cast<const char*>(data), size));
    harness->host.CloseClient();

    const HostReportEntry outcome = AwaitOutcome();
    const std::int32_t kind = outcome.kind;
    const std::int32_t code = outcome.code;
    const std::size_t expected = size >= 2 ? data[0] * 256u + data[1] : 0;
    if (size >= 2 && expected > HOST_MAX_REPLY_LENGTH) {
        fuzz::Expect(kind == HOST_REPORT_FAILURE && code == HOST_ERR_LENGTH, "overlong reply refused with 2005");
    } else if (size >= 2 && size - 2 >= expected) {
        fuzz::Expect(kind == HOST_REPORT_REPLY && code == HOST_OK, "whole reply reported");
        fuzz::Expect(outcome.reply.length == static_cast<std::int32_t>(expected), "reply length");
        fuzz::Expect(std::memcmp(outcome.reply.data, data + 2, expected) == 0, "reply bytes");
    } else {
        fuzz::Expect(kind == HOST_REPORT_FAILURE && code == HOST_ERR_SOCKET, "cut reply fails with 2004");
    }
    HostReportEntry leftover{};
    fuzz::Expect(!harness->backEnd.Report().Take(leftover), "one outcome per request");
    harness->backEnd.Disconnect();
    return 0;
}
