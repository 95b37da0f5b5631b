// koru's receiver of the control's events (_IKoruCtrlEvents): for each event it reads the
// properties a cash register reads in its handler, at that moment, and hands the result to
// the runner. The control calls it on the main thread while that thread pumps the
// apartment; it lives on the runner's stack, so its reference count is nominal.
#pragma once

#include <functional>

#include "KoruEvent.h"
#include "control/IKoruCtrl.h"
#include "platform/com/DispEventSink.h"

class EventSink final : public platform::CDispEventSink {
public:
    using Handler = std::function<void(const KoruEvent&)>;

    EventSink(IKoruCtrl* control, Handler handler)
        : CDispEventSink(DIID__IKoruCtrlEvents), m_control(control), m_handler(std::move(handler)) {}

private:
    platform::HRESULT HandleEvent(platform::DISPID member, platform::DISPPARAMS* params) override;
    void ReadLocalMode(const platform::DISPPARAMS* params, KoruEvent& event) const;

    IKoruCtrl* m_control;
    Handler m_handler;
};

// A text property of the control as UTF-8 ("" when the getter gives none).
std::string ControlProperty(IKoruCtrl* control, platform::HRESULT (IKoruCtrl::*getter)(platform::BSTR*));
// A 32-bit property of the control.
platform::LONG ControlProperty(IKoruCtrl* control, platform::HRESULT (IKoruCtrl::*getter)(platform::LONG*));
