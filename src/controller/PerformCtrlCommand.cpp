/*
 * Takes a command through two waits in order, first for the device attributes answer and then for
 * the application ACK, and only then queues it and sets the event. The calling thread sleeps
 * between looks at the flags, so both waits together can hold it for close to 8 seconds. A wait
 * that runs out or a refused append returns false with nothing queued.
 */
#include "controller/PerformCtrlCommand.h"

#include "controller/ControllerSignals.h"
#include "controller/KoruEventController.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "support/Logger.h"
#include "support/SessionDataStore.h"
#include "support/ErrorCodes.h"

namespace {

constexpr int POLL_COUNT = 80;
constexpr platform::DWORD POLL_INTERVAL_MS = 50;

// True when the condition turned false within the 80 polls.
template <typename Pending>
bool WaitWhile(Pending pending) {
    for (int i = 0; i < POLL_COUNT; ++i) {
        if (!pending()) return true;
        platform::Sleep(POLL_INTERVAL_MS);
    }
    // One more look after the last sleep, so a flag cleared during the final 50 ms still counts.
    return !pending();
}

}  // namespace

bool PerformCTRLCommand(CKoruEventController* controller, const GuiCommand& command, _IKoruInternal* control) {
    if (controller == nullptr) return false;
    if (darPending.load()) {
        Trace(3, "CKoruEventController::PerformCTRLCommand() Waiting for DAR response");
        if (!WaitWhile([] { return darPending.load(); })) {
            Trace(1, "CKoruEventController::PerformCTRLCommand() ERROR dar response not received");
            return false;
        }
    }
    // A close command skips this wait but not the one above.
    if (command.command != GUICMD_CLOSE && controller->isWaitingForApplicationAck()) {
        Trace(1, "CKoruEventController::PerformCTRLCommand() : awaiting application ack from terminal");
        if (!WaitWhile([controller] { return controller->isWaitingForApplicationAck(); })) {
            Trace(1, "CKoruEventController::PerformCTRLCommand() ERROR Waiting for Application ACK from Terminal");
            SessionDataStore::Instance().SetLastErrorCode(KORU_ERR_NO_APPLICATION_ACK);
            if (control != nullptr) control->KickOnError();
            return false;
        }
        Trace(1, "CKoruEventController::PerformCTRLCommand() : application ack received, continuing");
    }
    if (!controller->CommandQueue().AppendCommandToQueue(command)) {
        Trace(1, "CKoruEventController::PerformCTRLCommand() ERROR guiCommandQueue->AppendCommandToQueue(command) failed");
        return false;
    }
    // Set only after the append, so a loop woken by it finds the command already queued.
    platform::SetEvent(hGuiCommandEvent);
    return true;
}
