/*
 * Drives the control through its calls and turns its events into counts that a caller can wait on.
 * Open and Purchase start work on the control, then WaitForLocalModes pumps the apartment until
 * HandleEvent has raised m_localModes far enough or the time is up. Check Created before either
 * call, because both use m_control without testing it.
 */
#include "BenchSession.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/PumpDescriptor.h"

using namespace platform;

long long BenchNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

BenchSession::BenchSession() : CDispEventSink(DIID__IKoruCtrlEvents) {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                                reinterpret_cast<void**>(&m_control)))) {
        m_control = nullptr;
        return;
    }
    Advise(m_control);
}

// Close runs while the sink is still advised, and the last pump follows the release to handle what
// is still queued.
BenchSession::~BenchSession() {
    if (m_control == nullptr) return;
    LONG retVal = 0;
    m_control->Close(&retVal);
    Unadvise(m_control);
    m_control->Release();
    PumpMessages(0);
}

bool BenchSession::WaitForLocalModes(int count, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Pumping comes before both tests, so an event already queued counts even with a time-out
        // of 0.
        PumpMessages(0);
        if (m_localModes >= count) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{GetApartmentPumpDescriptor(), POLLIN, 0};
        // One poll for the whole wait, so the idle figures count the component's wake-ups only.
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    }
}

bool BenchSession::Open() {
    LONG retVal = 0;
    if (m_control->Open(&retVal) != S_OK || retVal != 1) return false;
    // The target is taken after the control's Open has returned, so the event must arrive during
    // this wait.
    if (!WaitForLocalModes(m_localModes + 1, 10000)) return false;
    LONG active = 0;
    m_control->get_Active(&active);
    return active == 1;
}

bool BenchSession::Purchase(long amount) {
    VARIANT missing;
    VariantInit(&missing);
    // In Automation, this error code marks an optional argument as left out.
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    LONG retVal = 0;
    // An OnError during the wait fails the purchase even if OnLocalMode follows.
    const int errors = m_errors;
    if (m_control->Purchase(amount, missing, &retVal) != S_OK || retVal != 1) return false;
    return WaitForLocalModes(m_localModes + 1, 10000) && m_errors == errors;
}

// The target lies a million events away, so in practice the time-out ends the wait.
void BenchSession::Idle(int milliseconds) { WaitForLocalModes(m_localModes + 1000000, milliseconds); }

HRESULT BenchSession::HandleEvent(DISPID member, DISPPARAMS*) {
    if (member == DISPID_ONLOCALMODE) {
        m_lastLocalModeNs = BenchNowNs();
        ++m_localModes;
    }
    if (member == DISPID_ONERROR) ++m_errors;
    return S_OK;
}
