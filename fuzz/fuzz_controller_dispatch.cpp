// Fuzz target: the session controller's handling of one message from the terminal. One real
// controller runs for the whole fuzzing session over the router link to a fake terminal, with
// a fake host that answers every request and a recording stand-in for the control. For each
// input a purchase is started, the input goes to the controller as one terminal message, and
// an approved local mode message ends the transaction. The controller must start every
// purchase and close the link at every end: a controller that hangs, stops answering or
// crashes is a finding.
#include <cstdlib>
#include <deque>
#include <string>

#include "FuzzSupport.h"
#include "common/ControllerHarness.h"
#include "platform/Event.h"

namespace {

constexpr int kStepWaitMs = 5000;
constexpr int kPollMs = 20;

ControllerHarness* harness = nullptr;

// The controller's refusal of a command that a late local mode message cleared from its
// queue: the local mode of the previous input may still be on its way when the next
// purchase is queued.
bool CommandDropped() {
    for (const FakeKick& kick : harness->control.Kicks()) {
        if (kick.name == "Error" && kick.lastError == 1000) return true;
    }
    return false;
}

// Queues a purchase and skips what the controller still sent for the previous input, up to
// the purchase message; queues it again when it was dropped.
bool StartPurchase() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        harness->control.Clear();
        harness->controlDirect.Clear();
        if (!harness->Perform(ControllerTransferAmount(1250))) return false;
        for (int waited = 0; waited < kStepWaitMs; waited += kPollMs) {
            std::string message;
            if (harness->router.NextMessage(message, kPollMs) && !message.empty() && message[0] == 'Q') return true;
            if (CommandDropped()) break;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new ControllerHarness(3000);
    harness->host.SetResponder([](const std::string&) { return std::deque<std::string>{"HOSTREPLY"}; });
    fuzz::Expect(harness->Start(), "controller starts");
    fuzz::Expect(harness->OpenSession(), "session opens");
    // Stops the controller and removes the working folder when the fuzzing run ends; as
    // before each purchase, an outstanding acknowledgement must not hold back the close.
    std::atexit([] {
        harness->Controller()->setWaitingForApplicationAck(false);
        delete harness;
    });
    // The harness keeps every trace line; here they are only checked.
    fuzz::TraceEverything();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t length = size < LINK_MESSAGE_DATA_SIZE ? size : LINK_MESSAGE_DATA_SIZE;
    // An input that left the terminal's acknowledgement outstanding must not hold back the next
    // purchase for the whole acknowledgement wait.
    harness->Controller()->setWaitingForApplicationAck(false);
    fuzz::Expect(StartPurchase(), "controller takes every purchase and sends it");
    harness->ToController(std::string(reinterpret_cast<const char*>(data), length));
    harness->ToController("D 012");
    fuzz::Expect(harness->router.WaitClosed(kStepWaitMs), "controller closes the link at the end");
    return 0;
}
