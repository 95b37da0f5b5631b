// Fuzz target: the session controller's handling of one message from the terminal. One real
// controller runs for the whole fuzzing session over the router link to a fake terminal, with
// a fake host that answers every request and a recording stand-in for the control. For each
// input a purchase is started and answered with the terminal's response, the input goes to
// the controller as one terminal message, and a local mode message ends the transaction. The
// controller must start every purchase and end every transaction: a controller that hangs,
// stops answering or crashes is a finding.
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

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

// An input that left the terminal's acknowledgement outstanding is answered as the terminal
// would, with a response, so the next purchase is not held back for the whole wait (the
// harness's answer limit ends it otherwise).
void AnswerOutstandingAcknowledgement() {
    for (int waited = 0; waited < kStepWaitMs && harness->Controller()->isWaitingForApplicationAck();
         waited += kPollMs) {
        if (waited % 500 == 0) harness->ToController("[00]");
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

// The local mode message ends the purchase and the controller closes the link; an input the
// controller refused as a terminal error ended it before, and the local mode message after
// it answers nothing.
bool TransactionEnded() {
    for (int waited = 0; waited < kStepWaitMs; waited += kPollMs) {
        if (harness->router.WaitClosed(kPollMs)) return true;
        for (const FakeKick& kick : harness->control.Kicks()) {
            if (kick.name == "Error") return true;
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
    // Stops the controller and removes the working folder when the fuzzing run ends.
    std::atexit([] { delete harness; });
    // The harness keeps every trace line; here they are only checked.
    fuzz::TraceEverything();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t length = size < LINK_MESSAGE_DATA_SIZE ? size : LINK_MESSAGE_DATA_SIZE;
    fuzz::Expect(StartPurchase(), "controller takes every purchase and sends it");
    // The terminal's response to the purchase: only after it is a local mode message its result.
    AnswerOutstandingAcknowledgement();
    harness->ToController(std::string(reinterpret_cast<const char*>(data), length));
    AnswerOutstandingAcknowledgement();
    harness->ToController("D 012");
    fuzz::Expect(TransactionEnded(), "controller ends the transaction: the link closed, or an error raised");
    return 0;
}
