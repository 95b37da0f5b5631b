// koru's receiver of the control's events (_IKoruCtrlEvents): for each event it reads the
// properties a cash register reads in its handler, at that moment, and hands the result to
// the runner. The control calls it on the main thread while that thread pumps the
// apartment; it lives on the runner's stack, so its reference count is nominal.
#pragma once

#include <functional>

#include "KoruEvent.h"
#include "control/IKoruCtrl.h"

class EventSink final : public platform::IDispatch {
public:
    using Handler = std::function<void(const KoruEvent&)>;

    EventSink(IKoruCtrl* control, Handler handler) : m_control(control), m_handler(std::move(handler)) {}

    platform::HRESULT STDMETHODCALLTYPE QueryInterface(platform::REFIID iid, void** object) override;
    platform::ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    platform::ULONG STDMETHODCALLTYPE Release() override { return 1; }
    platform::HRESULT STDMETHODCALLTYPE GetTypeInfoCount(platform::UINT* count) override;
    platform::HRESULT STDMETHODCALLTYPE GetTypeInfo(platform::UINT, platform::LCID, platform::ITypeInfo**) override;
    platform::HRESULT STDMETHODCALLTYPE GetIDsOfNames(platform::REFIID, platform::LPOLESTR*, platform::UINT,
                                                      platform::LCID, platform::DISPID*) override;
    platform::HRESULT STDMETHODCALLTYPE Invoke(platform::DISPID member, platform::REFIID iid, platform::LCID locale,
                                               platform::WORD flags, platform::DISPPARAMS* params,
                                               platform::VARIANT* result, platform::EXCEPINFO* exception,
                                               platform::UINT* argumentError) override;

private:
    void ReadLocalMode(const platform::DISPPARAMS* params, KoruEvent& event) const;

    IKoruCtrl* m_control;
    Handler m_handler;
};

// A text property of the control as UTF-8 ("" when the getter gives none).
std::string ControlProperty(IKoruCtrl* control, platform::HRESULT (IKoruCtrl::*getter)(platform::BSTR*));
// A 32-bit property of the control.
platform::LONG ControlProperty(IKoruCtrl* control, platform::HRESULT (IKoruCtrl::*getter)(platform::LONG*));
