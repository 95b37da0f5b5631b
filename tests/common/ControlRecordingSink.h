// An event sink for the control's tests: it answers _IKoruCtrlEvents, records every event
// in order and, when it knows the control, reads the properties a cash register reads in
// its handlers (LastError, Active, LocalMode, DisplayText, PrintText) at that moment. Its
// handlers run on the control's thread; an optional hook lets a test act inside one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "control/IKoruCtrl.h"
#include "platform/com/DispEventSink.h"

struct ControlEvent {
    platform::DISPID id = 0;
    platform::LONG result = -1;     // OnLocalMode's Result
    platform::LONG issuer = -1;     // OnLocalMode's IssuerID
    platform::VARTYPE resultType = 0;
    platform::VARTYPE issuerType = 0;
    platform::LONG lastError = -1;
    platform::LONG active = -1;
    platform::LONG localMode = -1;
    std::string displayText;        // UTF-8
    std::string printText;          // UTF-8
};

// The sink lives as long as its test: references are nominal.
class ControlRecordingSink final : public platform::CDispEventSink {
public:
    ControlRecordingSink() : CDispEventSink(DIID__IKoruCtrlEvents) {}

    // The control whose properties are read inside each handler; may be null.
    void Watch(IKoruCtrl* control) { m_control = control; }
    // Runs inside every handler after the event was recorded.
    void OnEvent(std::function<void(const ControlEvent&)> hook) { m_hook = std::move(hook); }

    std::vector<ControlEvent> Events() const { return m_events; }
    std::vector<platform::DISPID> Ids() const;
    int Count(platform::DISPID id) const;
    // The most recent event with that DISPID; a default one when none came.
    ControlEvent Last(platform::DISPID id) const;
    void Clear() { m_events.clear(); }

private:
    platform::HRESULT HandleEvent(platform::DISPID member, platform::DISPPARAMS* params) override;

    IKoruCtrl* m_control = nullptr;
    std::function<void(const ControlEvent&)> m_hook;
    std::vector<ControlEvent> m_events;
};

// The text of a string property as UTF-8; the string is freed.
std::string ControlText(IKoruCtrl* control, platform::HRESULT (IKoruCtrl::*getter)(platform::BSTR*),
                        platform::HRESULT* hr = nullptr);
