// The session controller's thread as the control sees it: starting it with Runner as its
// body, the one running controller object handed back to the control's thread, and the
// handles the control releases once the thread has ended. One per process, used by the
// control's thread only, except where a function says otherwise.
#pragma once

#include <memory>

#include "controller/KoruEventController.h"
#include "platform/Types.h"
#include "platform/com/Marshal.h"

namespace ControllerHost {

// Starts the controller thread with the marshalled _IKoruInternal in `stream`, which the
// thread takes over. False when the thread could not be created (the stream is then
// still the caller's).
bool Start(platform::IStream* stream);

// The thread started last, or null once it has been released.
platform::HANDLE Thread();

// The running controller, kept alive for as long as the caller holds the result: the
// controller thread may end it at any time, but not free it under a caller's feet.
std::shared_ptr<CKoruEventController> Current();

// True when a thread was started and has ended.
bool Ended();

// Joins the ended thread and releases its handle. When the thread has not ended it is
// left to run on (detached).
void ReleaseThread();

}  // namespace ControllerHost
