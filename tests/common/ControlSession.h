// The cash register's side of the control for tests: the test thread joins a
// single-threaded apartment, creates the control by ProgID, connects a recording sink and
// pumps the apartment while it waits for events, as a till's main loop does. One object per
// test; it closes and releases the control and leaves the apartment when it goes.
#pragma once

#include <functional>
#include <string>

#include "common/ControlRecordingSink.h"
#include "control/IKoruCtrl.h"

class ControlSession {
public:
    ControlSession();
    ~ControlSession();
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

    bool Created() const { return m_control != nullptr; }
    IKoruCtrl* operator->() const { return m_control; }
    IKoruCtrl* Control() const { return m_control; }
    ControlRecordingSink& Sink() { return m_sink; }

    // Connects another sink; returns its cookie (0 on failure).
    platform::DWORD Advise(ControlRecordingSink& sink);
    void Unadvise(platform::DWORD cookie);

    // Pumps until `done` holds or the time passes; the result of `done` at the end.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000);
    // Pumps until `count` events of that DISPID have arrived at the session's sink.
    bool WaitForEvents(platform::DISPID id, int count = 1, int timeoutMs = 10000);
    void PumpFor(int milliseconds);

    // Open, then pump until its OnLocalMode (or OnError) arrived; true when Active is 1.
    bool OpenSession(int timeoutMs = 10000);
    platform::LONG Long(platform::HRESULT (IKoruCtrl::*getter)(platform::LONG*)) const;
    std::string Text(platform::HRESULT (IKoruCtrl::*getter)(platform::BSTR*)) const;

private:
    IKoruCtrl* m_control = nullptr;
    ControlRecordingSink m_sink;
    platform::DWORD m_cookie = 0;
    bool m_apartment = false;
};

// A string argument that frees itself; from UTF-8.
class ControlBstr {
public:
    explicit ControlBstr(const char* utf8);
    explicit ControlBstr(const std::string& utf8) : ControlBstr(utf8.c_str()) {}
    ~ControlBstr();
    ControlBstr(const ControlBstr&) = delete;
    ControlBstr& operator=(const ControlBstr&) = delete;
    operator platform::BSTR() const { return m_text; }

private:
    platform::BSTR m_text;
};

// An omitted optional argument, as a dispatch caller passes it.
platform::VARIANT ControlMissing();
// A string argument; the caller frees it with ControlFree.
platform::VARIANT ControlString(const char* utf8);
void ControlFree(platform::VARIANT& value);
