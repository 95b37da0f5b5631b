// The flags and events that the control (on the cash register's thread) and the controller
// thread share for the whole process. The flags are atomic because one thread writes them
// while the other polls; the events are created by the control before it starts the
// controller thread and closed by it only after the controller has stopped.
#pragma once

#include <atomic>

#include "platform/Types.h"

// A device attributes message went to the terminal and its answer is awaited.
extern std::atomic<bool> darPending;
// The controller's loop ends before its next wait.
extern std::atomic<bool> stopEventLoop;

// Auto-reset, named "KoruEventControllerReady"; set once by the controller when it is ready.
extern platform::HANDLE hKoruEventController;
// Manual-reset: a GUI command is queued. The controller also sets it when it has stopped,
// but a waiter cannot tell that apart from a pending command, so a waiter for the stop
// waits on hKoruEventControllerStopped instead.
extern platform::HANDLE hGuiCommandEvent;
// Manual-reset, created non-signalled with hGuiCommandEvent: set once by the controller on
// its way out of EventLoop, after the link and the host back end are destroyed, also when
// its start-up failed. Nothing else sets it, so Close can never pass it early.
extern platform::HANDLE hKoruEventControllerStopped;

constexpr const char* KORU_EVENT_CONTROLLER_READY = "KoruEventControllerReady";
