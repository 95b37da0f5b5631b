// The soak's receiver of the control's events: it records each event in order with what a
// cash register reads in its handler (the result of OnLocalMode, LastError of OnError).
// Called on the main thread while it pumps the apartment; it lives on the runner's
// stack, so its reference count is nominal.
#pragma once

#include <vector>

#include "control/IKoruCtrl.h"
#include "platform/com/DispEventSink.h"

struct SoakEvent {
    platform::DISPID id = 0;
    platform::LONG result = -1;     // OnLocalMode's Result
    platform::LONG lastError = 0;   // at OnError
};

class SoakSink final : public platform::CDispEventSink {
public:
    SoakSink() : CDispEventSink(DIID__IKoruCtrlEvents) {}

    void Watch(IKoruCtrl* control) { m_control = control; }
    const std::vector<SoakEvent>& Events() const { return m_events; }
    int Count(platform::DISPID id) const;
    void Clear() { m_events.clear(); }

private:
    platform::HRESULT HandleEvent(platform::DISPID member, platform::DISPPARAMS* params) override;

    IKoruCtrl* m_control = nullptr;
    std::vector<SoakEvent> m_events;
};
