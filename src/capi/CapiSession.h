// The control behind one koru_t: it joins a single-threaded apartment, creates KORU.KoruCtrl
// by ProgID, connects its own event sink and queues each event with the properties read at
// that moment, as a till's event handler would read them. Everything here runs on the
// thread that created the session; events are queued while that thread pumps.
#pragma once

#include <deque>
#include <string>
#include <thread>

#include "control/IKoruCtrl.h"
#include "koru/koru.h"
#include "platform/com/DispEventSink.h"
#include "platform/com/WorkDescriptor.h"

namespace capi {

// One event as queued: the texts are owned here, so the koru_event handed out points into it.
struct QueuedEvent {
    koru_event_kind kind = KORU_EVENT_NONE;
    std::string text;
    platform::LONG lastError = 0;
    platform::LONG active = 0;
    bool hasResult = false;
    koru_result numbers{};
    std::string cardData, timestamp, sessionNumber, stanAuth, localModeResultData;
};

class CapiSession final : public platform::CDispEventSink {
public:
    CapiSession() : CDispEventSink(DIID__IKoruCtrlEvents), m_owner(std::this_thread::get_id()) {}
    ~CapiSession();

    // Joins the apartment and creates and connects the control; KORU_OK or why not.
    koru_status Start();

    bool OnOwnerThread() const { return std::this_thread::get_id() == m_owner; }
    bool InCallback() const { return m_inCallback; }
    IKoruCtrl* Control() const { return m_control; }
    int EventDescriptor() const { return m_work ? m_work->Descriptor() : -1; }

    koru_status NextEvent(koru_event* event, int timeoutMs);
    koru_status Dispatch();
    void SetCallback(koru_event_callback callback, void* user, koru_t* handle);

private:
    platform::HRESULT HandleEvent(platform::DISPID member, platform::DISPPARAMS* params) override;
    void Push(QueuedEvent event);
    // Moves the front of the queue into m_current and fills `event` from it.
    void Take(koru_event* event);

    const std::thread::id m_owner;
    bool m_joined = false;
    bool m_advised = false;
    IKoruCtrl* m_control = nullptr;
    platform::WorkDescriptor* m_work = nullptr;
    std::deque<QueuedEvent> m_queue;
    QueuedEvent m_current;
    koru_result m_currentResult{};
    koru_event_callback m_callback = nullptr;
    void* m_user = nullptr;
    koru_t* m_handle = nullptr;
    bool m_inCallback = false;
};

}  // namespace capi
