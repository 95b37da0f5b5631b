/*
 * Passes apartment calls through to Windows COM and supplies the message pumping that a
 * single-threaded apartment depends on to receive calls.
 */
#include "platform/com/Apartment.h"

#include "platform/com/PumpDescriptor.h"
#include "platform/com/win/Ole.h"

namespace platform {

HRESULT CoInitializeEx(void* reserved, DWORD coInit) { return ::CoInitializeEx(reserved, coInit); }

void CoUninitialize() { ::CoUninitialize(); }

// Calls from other apartments arrive as window messages for the apartment's hidden window.
DWORD PumpMessages(DWORD timeoutMs) {
    DWORD ran = 0;
    ::MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
        ++ran;
    }
    // Waits only if the first pass found nothing, so the timeout does not hold up the return after
    // messages were handled.
    if (ran > 0 || timeoutMs == 0) return ran;
    // With no handles given, WAIT_OBJECT_0 means that input arrived. MWMO_INPUTAVAILABLE also
    // counts input that was already seen but is still queued, which the wait would otherwise sleep
    // through.
    if (::MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
        return 0;
    }
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
        ++ran;
    }
    return ran;
}

HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD timeoutMs, ULONG count, const HANDLE* handles, DWORD* index) {
    // Keeping count below MAXIMUM_WAIT_OBJECTS also guarantees that the handles fit in objects.
    if (flags != COWAIT_DEFAULT || count == 0 || count >= MAXIMUM_WAIT_OBJECTS || handles == nullptr ||
        index == nullptr) {
        return E_INVALIDARG;
    }
    ::HANDLE objects[MAXIMUM_WAIT_OBJECTS];
    for (ULONG i = 0; i < count; ++i) objects[i] = ToWin32(handles[i]);
    ::DWORD signalled = 0;
    const HRESULT hr = ::CoWaitForMultipleHandles(0, timeoutMs, count, objects, &signalled);
    // On a timeout or failure the caller's index stays untouched.
    if (hr == S_OK) *index = signalled;
    return hr;
}

// Windows delivers the calls as window messages, which a till's own message loop pumps.
int GetApartmentPumpDescriptor() { return -1; }

}  // namespace platform
