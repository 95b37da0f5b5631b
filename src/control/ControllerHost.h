// The session controller's thread as the controls of this process see it: the one session
// of the process (which control holds it), its SessionChannel, the thread with Runner as
// its body, and the running controller object handed back to the control's thread. The
// process has one session at a time: a second control's Open is refused while another
// control holds it, and every Open is refused while a controller cut off by a Close that
// could not join it still runs. Called on the controls' thread; Current, Channel and Ended
// on any thread.
#pragma once

#include <memory>

#include "controller/KoruEventController.h"
#include "controller/SessionChannel.h"
#include "platform/Types.h"
#include "platform/com/Marshal.h"

namespace ControllerHost {

enum class Claim {
    GRANTED,          // `owner` holds the session now (or held it already)
    HELD_BY_ANOTHER,  // another control of this process holds it
    CUT_OFF_RUNNING,  // a controller cut off from an earlier session has not ended yet
};

// Makes `owner` the holder of the process's session, unless another holds it.
Claim ClaimSession(const void* owner);
// True when `owner` holds the process's session: only its holder touches the controller.
bool HeldBy(const void* owner);
// `owner` gives the session up; its controller must be joined or cut off by then.
void ReleaseSession(const void* owner);

enum class StartResult { STARTED, EVENTS_FAILED, THREAD_FAILED };

// Starts the controller thread on a fresh channel with the marshalled _IKoruInternal in
// `stream`, which the thread takes over. When the channel's events or the thread could not
// be created, the stream is still the caller's.
StartResult Start(platform::IStream* stream);

// The thread started last, or null once it has been released.
platform::HANDLE Thread();

// The channel of the session started last, null when none or released.
std::shared_ptr<SessionChannel> Channel();

// The running controller, kept alive for as long as the caller holds the result: the
// controller thread may end it at any time, but not free it under a caller's feet.
std::shared_ptr<CKoruEventController> Current();

// True when a thread was started and has ended.
bool Ended();

// Joins the ended thread and releases its handle and the channel.
void ReleaseThread();

// The thread did not end in time: it is told to stop, keeps its channel to itself, and is
// forgotten; until it has ended, ClaimSession answers CUT_OFF_RUNNING.
void CutOff();

}  // namespace ControllerHost
