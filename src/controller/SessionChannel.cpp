/*
 * Creates and closes the session's four events and ties the clearing of either flag to the event
 * that announces it.
 */
#include "controller/SessionChannel.h"

#include "platform/Event.h"

SessionChannel::SessionChannel()
    : hKoruEventController(platform::CreateEventA(false, false, nullptr)),
      hGuiCommandEvent(platform::CreateEventA(true, false, nullptr)),
      hKoruEventControllerStopped(platform::CreateEventA(true, false, nullptr)),
      hFlagsChanged(platform::CreateEventA(false, false, nullptr)) {}

SessionChannel::~SessionChannel() {
    // An event that could not be created is null and is skipped.
    for (platform::HANDLE event : {hKoruEventController, hGuiCommandEvent, hKoruEventControllerStopped, hFlagsChanged}) {
        if (event != nullptr) platform::CloseHandle(event);
    }
}

bool SessionChannel::Created() const {
    return hKoruEventController != nullptr && hGuiCommandEvent != nullptr && hKoruEventControllerStopped != nullptr &&
           hFlagsChanged != nullptr;
}

// The exchange returns the old value, so the event is set only when true turns to false, and by
// then the new value is already stored for the woken thread.
void SessionChannel::SetDarPending(bool pending) {
    if (m_darPending.exchange(pending) && !pending) platform::SetEvent(hFlagsChanged);
}

void SessionChannel::SetAwaitingAck(bool awaiting) {
    if (m_awaitingAck.exchange(awaiting) && !awaiting) platform::SetEvent(hFlagsChanged);
}
