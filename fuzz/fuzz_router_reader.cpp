// Fuzz target: the router link's length-prefixed reader, over a real loopback connection.
// The input is an option byte, then the byte stream the router sends. The harness splits the
// stream the way the reader must: a two-byte length and that many bytes give one message, a
// length above the record gives one error report and the reader starts again at the next
// byte. It sends one step at a time and checks its outcome, so a message lost, cut or
// changed is a finding. A last, unfinished step is sent only when the option byte is 'T':
// the reader then reports the byte time-out after 100 ms, too slow for every input.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/LoopbackServer.h"
#include "common/ReportWait.h"
#include "link/ComRouter.h"
#include "link/RouterSettings.h"
#include "platform/Event.h"

namespace {

constexpr platform::DWORD kOutcomeWaitMs = 5000;

struct Step {
    std::string bytes;
    bool tooLarge = false;  // a length above the record: an error report, no message
    bool complete = true;   // false only for the last step, cut off by the end of the input
};

std::vector<Step> Split(const std::uint8_t* data, std::size_t size) {
    std::vector<Step> steps;
    std::size_t position = 0;
    while (position < size) {
        Step step;
        if (size - position < 2) {
            step.bytes.assign(reinterpret_cast<const char*>(data + position), size - position);
            step.complete = false;
            steps.push_back(step);
            break;
        }
        const std::size_t expected = data[position] * 256u + data[position + 1];
        if (expected > LINK_MESSAGE_DATA_SIZE) {
            step.bytes.assign(reinterpret_cast<const char*>(data + position), 2);
            step.tooLarge = true;
            position += 2;
        } else {
            const std::size_t available = size - position - 2;
            const std::size_t take = available < expected ? available : expected;
            step.bytes.assign(reinterpret_cast<const char*>(data + position), 2 + take);
            step.complete = take == expected;
            position += 2 + take;
        }
        steps.push_back(step);
    }
    return steps;
}

struct Harness {
    LoopbackServer router;
    CommReport report{};
    CComRouter* link = nullptr;

    Harness() {
        report.hEvent = platform::CreateEventA(true, false, nullptr);
        SetRouterIpAddress("127.0.0.1");
        SetRouterPort(router.Port());
        link = new CComRouter(&report, 0);
        fuzz::Expect(link->Open() == 0, "router link opens");
    }
};

Harness* harness = nullptr;

// The one report the step must give: its reason and code.
void AwaitReport(std::int32_t reason, std::int32_t code) {
    std::int32_t takenReason = 0;
    std::int32_t takenCode = 0;
    fuzz::Expect(TakeNextReport(harness->report, takenReason, takenCode, kOutcomeWaitMs),
                 "router link reports every step");
    fuzz::Expect(takenReason == reason, "report reason of the step");
    fuzz::Expect(takenCode == code, "report code of the step");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TraceEverything();
    harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool sendUnfinished = data[0] == 'T';
    ++data;
    --size;
    CComRouter& link = *harness->link;
    fuzz::Expect(link.Connect(), "router link connects");
    fuzz::Expect(harness->router.Accept(5000), "router accepts the link");
    for (const Step& step : Split(data, size)) {
        if (!step.complete && !sendUnfinished) break;
        platform::ResetEvent(harness->report.hEvent);
        fuzz::Expect(harness->router.Send(step.bytes), "router sends");
        if (!step.complete) {
            AwaitReport(CR_ERROR, ROUTER_BYTE_TIMEOUT);
            break;
        }
        if (step.tooLarge) {
            AwaitReport(CR_ERROR, ROUTER_LENGTH_TOO_LARGE);
            continue;
        }
        AwaitReport(CR_MESSAGE_RECEIVED, ROUTER_OK);
        LinkMessage message;
        fuzz::Expect(link.GetReceivedMessage(message), "the reported message is queued");
        fuzz::Expect(message.length == static_cast<std::int32_t>(step.bytes.size() - 2), "message length");
        fuzz::Expect(std::memcmp(message.data, step.bytes.data() + 2, step.bytes.size() - 2) == 0, "message bytes");
    }
    fuzz::Expect(link.Disconnect(), "receive thread stops at the disconnect");
    LinkMessage leftover;
    while (link.GetReceivedMessage(leftover)) {
    }
    harness->router.CloseClient();
    return 0;
}
