/*
 * Passes a command from the caller's thread to the controller's queue, or returns the reason it
 * was refused. Two flags on the session channel are waited out in turn, first the device
 * attributes answer and then the application ACK, each with a deadline of its own. Only a command
 * that gets past both is queued and wakes the loop.
 */
#include "controller/PerformCtrlCommand.h"

#include <atomic>

#include "controller/KoruEventController.h"
#include "controller/SessionChannel.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "support/ErrorCodes.h"
#include "support/Logger.h"
#include "support/SessionDataStore.h"

namespace {

constexpr platform::DWORD DEFAULT_HOLD_BACK_MS = 4000;
std::atomic<platform::DWORD> g_holdBackLimit{DEFAULT_HOLD_BACK_MS};

// True when `pending` turned false within the limit. The channel's event is set whenever a
// flag clears and when the controller stops, so each wake-up looks again.
template <typename Pending>
bool WaitWhile(SessionChannel& channel, HoldBackWait wait, Pending pending) {
    // The deadline is fixed once, so a wake-up that finds the flag still set does not extend it:
    // with 4000 ms, one after 1500 ms leaves a wait of 2500.
    const std::uint64_t deadline = platform::GetTickCount64() + g_holdBackLimit.load();
    while (pending()) {
        const std::uint64_t now = platform::GetTickCount64();
        if (now >= deadline) return false;
        // The wait's result is ignored, since the flag and the clock decide; the check above keeps
        // the unsigned difference from wrapping.
        wait(channel.hFlagsChanged, static_cast<platform::DWORD>(deadline - now));
    }
    return true;
}

}  // namespace

void SetHoldBackLimitMs(platform::DWORD milliseconds) {
    g_holdBackLimit = milliseconds == 0 ? DEFAULT_HOLD_BACK_MS : milliseconds;
}

platform::DWORD HoldBackLimitMs() { return g_holdBackLimit.load(); }

CommandRefusal PerformCTRLCommand(CKoruEventController* controller, const GuiCommand& command, HoldBackWait wait) {
    if (controller == nullptr) return CommandRefusal::NO_CONTROLLER;
    if (wait == nullptr) wait = &platform::WaitForSingleObject;
    SessionChannel& channel = controller->Channel();
    if (channel.DarPending()) {
        Trace(3, "CKoruEventController::PerformCTRLCommand() Waiting for DAR response");
        if (!WaitWhile(channel, wait, [&channel] { return channel.DarPending(); })) {
            Trace(1, "CKoruEventController::PerformCTRLCommand() ERROR dar response not received");
            return CommandRefusal::NO_DAR_ANSWER;
        }
    }
    // A close skips this wait but not the one above; any other command may sit through both, up to
    // 8000 ms by default.
    if (command.command != GUICMD_CLOSE && channel.AwaitingAck()) {
        Trace(1, "CKoruEventController::PerformCTRLCommand() : awaiting application ack from terminal");
        if (!WaitWhile(channel, wait, [&channel] { return channel.AwaitingAck(); })) {
            Trace(1, "CKoruEventController::PerformCTRLCommand() ERROR Waiting for Application ACK from Terminal");
            SessionDataStore::Instance().SetLastErrorCode(KORU_ERR_NO_APPLICATION_ACK);
            return CommandRefusal::NO_APPLICATION_ACK;
        }
        Trace(1, "CKoruEventController::PerformCTRLCommand() : application ack received, continuing");
    }
    if (!controller->CommandQueue().AppendCommandToQueue(command)) {
        Trace(1, "CKoruEventController::PerformCTRLCommand() ERROR guiCommandQueue->AppendCommandToQueue(command) failed");
        return CommandRefusal::QUEUE_FULL;
    }
    // Set after the append, so that the loop finds the command in the queue when it wakes.
    platform::SetEvent(channel.hGuiCommandEvent);
    return CommandRefusal::NONE;
}
