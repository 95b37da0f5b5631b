// The one door from the control into the controller: the control's thread hands over a
// GuiCommand here. It holds the caller back (at most 4000 ms each) while the terminal still
// owes the answer to a device attributes message or the application ACK of the last
// message, then queues the command and wakes the controller's loop.
#pragma once

#include "controller/KoruInternal.h"
#include "messages/GuiCommand.h"

class CKoruEventController;

// True when the command is queued and hGuiCommandEvent set. `control` is the control's own
// _IKoruInternal on the calling thread (not the controller's proxy): when the application
// ACK never comes, its KickOnError raises OnError right here before false is returned.
bool PerformCTRLCommand(CKoruEventController* controller, const GuiCommand& command, _IKoruInternal* control);
