// The one door from the control into the controller: the control's thread hands over a
// GuiCommand here. It holds the caller back while the terminal still owes the answer to a
// device attributes message or the application ACK of the last message (each at most
// HoldBackLimitMs, 4000 ms unless a test sets another), then queues the command and wakes
// the controller's loop. The holding back waits on the session channel's hFlagsChanged
// through the caller's wait, which keeps the control's apartment pumping, so the
// controller's events reach the till meanwhile.
#pragma once

#include "messages/GuiCommand.h"
#include "platform/Types.h"

class CKoruEventController;

enum class CommandRefusal {
    NONE,                // queued, and hGuiCommandEvent set
    NO_CONTROLLER,       // no controller runs
    NO_DAR_ANSWER,       // the device attributes answer did not come in time
    NO_APPLICATION_ACK,  // the application ACK did not come in time: LastError holds 2025
    QUEUE_FULL,          // ten commands wait already
};

// Waits on `event` for at most `milliseconds`, as WaitForSingleObject answers. The
// control passes one that keeps its apartment pumping.
using HoldBackWait = platform::DWORD (*)(platform::HANDLE event, platform::DWORD milliseconds);

// The limit of each hold-back; 0 restores the 4000 ms.
void SetHoldBackLimitMs(platform::DWORD milliseconds);
platform::DWORD HoldBackLimitMs();

// Queues the command unless it is refused. On NO_APPLICATION_ACK the caller raises OnError
// on its own thread: LastError is set already. `wait` null waits without pumping.
CommandRefusal PerformCTRLCommand(CKoruEventController* controller, const GuiCommand& command,
                                  HoldBackWait wait = nullptr);
