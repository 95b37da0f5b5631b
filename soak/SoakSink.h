// The soak's receiver of the control's events: it records each event in order with what a
// cash register reads in its handler (the result of OnLocalMode, LastError of OnError).
// Called on the main thread while it pumps the apartment; it lives on the runner's
// stack, so its reference count is nominal.
#pragma once

#include <vector>

#include "control/IKoruCtrl.h"

struct SoakEvent {
    platform::DISPID id = 0;
    platform::LONG result = -1;     // OnLocalMode's Result
    platform::LONG lastError = 0;   // at OnError
};

class SoakSink final : public platform::IDispatch {
public:
    void Watch(IKoruCtrl* control) { m_control = control; }
    const std::vector<SoakEvent>& Events() const { return m_events; }
    int Count(platform::DISPID id) const;
    void Clear() { m_events.clear(); }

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
    IKoruCtrl* m_control = nullptr;
    std::vector<SoakEvent> m_events;
};
