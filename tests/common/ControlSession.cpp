/*
 * Registers the classes, creates the control and connects the sink, then drives the control by
 * pumping messages while a condition is checked. Setup returns early when registration, lookup or
 * creation fails, which leaves m_control null, so Created has to be checked before the control is
 * used. The timed waits all end up in PumpUntil.
 */
#include "common/ControlSession.h"

#include <algorithm>
#include <chrono>

#include "control/Registration.h"
#include "platform/com/Apartment.h"
#include "platform/com/BstrText.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/DispEventSink.h"

using namespace platform;

ControlSession::ControlSession() {
    // S_FALSE, for a thread already initialised, counts as success too and needs its own
    // CoUninitialize; the flag stays false only on a real failure.
    m_apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    if (FAILED(DllRegisterServer())) return;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid))) return;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                                reinterpret_cast<void**>(&m_control)))) {
        m_control = nullptr;
        return;
    }
    m_sink.Watch(m_control);
    m_cookie = Advise(m_sink);
}

ControlSession::~ControlSession() {
    if (m_control != nullptr) {
        LONG dropped = 0;
        // Closing before Unadvise leaves the sink connected, so events raised while closing can
        // still be recorded.
        m_control->Close(&dropped);
        if (m_cookie != 0) Unadvise(m_cookie);
        m_control->Release();
        m_control = nullptr;
    }
    // Lets the apartment run what is still queued (a proxy's last release) before it ends.
    PumpMessages(0);
    if (m_apartment) CoUninitialize();
}

DWORD ControlSession::Advise(ControlRecordingSink& sink) {
    DWORD cookie = 0;
    AdviseEvents(m_control, DIID__IKoruCtrlEvents, &sink, &cookie);
    return cookie;
}

void ControlSession::Unadvise(DWORD cookie) { UnadviseEvents(m_control, DIID__IKoruCtrlEvents, cookie); }

bool ControlSession::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the time, so one that already holds returns without pumping.
    // Each turn pumps for 50 ms at most: with 120 ms left it asks for 50, with 20 ms left for 20.
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return done();
        PumpMessages(static_cast<DWORD>(std::min<long long>(left.count(), 50)));
    }
    return true;
}

bool ControlSession::WaitForEvents(DISPID id, int count, int timeoutMs) {
    return PumpUntil([&] { return m_sink.Count(id) >= count; }, timeoutMs);
}

void ControlSession::PumpFor(int milliseconds) {
    PumpUntil([] { return false; }, milliseconds);
}

bool ControlSession::OpenSession(int timeoutMs) {
    LONG retVal = 0;
    if (m_control->Open(&retVal) != S_OK || retVal != 1) return false;
    // Events of earlier sessions stay in the sink, so the wait is for one more than is there now:
    // with 2 recorded it waits for 3.
    const int before = m_sink.Count(DISPID_ONLOCALMODE);
    if (!WaitForEvents(DISPID_ONLOCALMODE, before + 1, timeoutMs)) return false;
    return Long(&IKoruCtrl::get_Active) == 1;
}

LONG ControlSession::Long(HRESULT (IKoruCtrl::*getter)(LONG*)) const {
    // The getter's HRESULT is dropped; a getter that writes nothing shows up as -1.
    LONG value = -1;
    (m_control->*getter)(&value);
    return value;
}

std::string ControlSession::Text(HRESULT (IKoruCtrl::*getter)(BSTR*)) const { return ControlText(m_control, getter); }

VARIANT ControlMissing() {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ERROR;
    value.scode = DISP_E_PARAMNOTFOUND;
    return value;
}

VARIANT ControlString(const char* utf8) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = Utf8ToBstr(utf8);
    return value;
}

void ControlFree(VARIANT& value) { VariantClear(&value); }

ControlBstr::ControlBstr(const char* utf8) : m_text(Utf8ToBstr(utf8)) {}

ControlBstr::~ControlBstr() { SysFreeString(m_text); }
