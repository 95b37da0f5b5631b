// What the control and its controller share for one session: the events through which they
// wake each other and the flags the control's thread holds commands back on. One channel
// per session, created before the controller thread starts and released after it has
// ended; both sides hold it, so two sessions never share an event or a flag. The flags
// are atomic: the controller thread writes them, the control's thread reads them.
#pragma once

#include <atomic>

#include "platform/Types.h"

class SessionChannel {
public:
    // Creates the four events; Created() tells whether all of them exist.
    SessionChannel();
    ~SessionChannel();
    SessionChannel(const SessionChannel&) = delete;
    SessionChannel& operator=(const SessionChannel&) = delete;

    bool Created() const;

    // A device attributes message went to the terminal and its answer is awaited.
    bool DarPending() const { return m_darPending.load(); }
    // A message went to the terminal and its application ACK is awaited.
    bool AwaitingAck() const { return m_awaitingAck.load(); }
    // Set by the controller thread; a flag that clears sets hFlagsChanged.
    void SetDarPending(bool pending);
    void SetAwaitingAck(bool awaiting);

    // The controller's loop ends before its next wait.
    std::atomic<bool> stopEventLoop{false};
    // The control gave up waiting for this controller: it writes no journal record any
    // more, and the control drops its events.
    std::atomic<bool> cutOff{false};

    // Auto-reset: set once by the controller when it is ready for commands.
    platform::HANDLE hKoruEventController = nullptr;
    // Manual-reset: a GUI command is queued (also set once the controller has stopped).
    platform::HANDLE hGuiCommandEvent = nullptr;
    // Manual-reset: set once by the controller on its way out of EventLoop, after the link
    // and the host back end are destroyed, also when its start-up failed.
    platform::HANDLE hKoruEventControllerStopped = nullptr;
    // Auto-reset: one of the flags above cleared, or the controller stopped; the control's
    // thread waits on it instead of polling.
    platform::HANDLE hFlagsChanged = nullptr;

private:
    std::atomic<bool> m_darPending{false};
    std::atomic<bool> m_awaitingAck{false};
};
