#include "CommandRunner.h"

#include <cstdio>

#include "CommandCall.h"
#include "EventSink.h"
#include "control/Registration.h"
#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"

using namespace platform;

namespace {

IKoruCtrl* CreateControl(HRESULT& hr) {
    hr = DllRegisterServer();
    if (FAILED(hr)) return nullptr;
    CLSID clsid{};
    hr = CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid);
    if (FAILED(hr)) return nullptr;
    IKoruCtrl* control = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl, reinterpret_cast<void**>(&control));
    return SUCCEEDED(hr) ? control : nullptr;
}

}  // namespace

void CommandRunner::OnEvent(const KoruEvent& event) {
    m_output.Event(m_phase, event);
    if (event.kind == KoruEvent::Kind::Error) ++m_errors;
    if (event.kind == KoruEvent::Kind::LocalMode) ++m_localModes;
}

int CommandRunner::Run() {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(joined)) {
        std::fprintf(stderr, "koru: cannot join an apartment (HRESULT 0x%08X)\n", static_cast<unsigned>(joined));
        return EXIT_ERROR;
    }
    HRESULT hr = S_OK;
    IKoruCtrl* control = CreateControl(hr);
    int exit = EXIT_ERROR;
    if (control == nullptr) {
        std::fprintf(stderr, "koru: the control KORU.KoruCtrl could not be created (HRESULT 0x%08X)\n",
                     static_cast<unsigned>(hr));
    } else {
        EventSink sink(control, [this](const KoruEvent& event) { OnEvent(event); });
        if (FAILED(sink.Advise(control))) {
            std::fprintf(stderr, "koru: cannot connect to the control's events\n");
        } else {
            m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_args.timeoutSeconds);
            exit = RunSession(control);
            Finish(control, exit);
            sink.Unadvise(control);
        }
        control->Release();
    }
    // Runs what the last release left queued before the apartment ends.
    PumpMessages(0);
    CoUninitialize();
    return exit;
}

int CommandRunner::WaitForLocalMode(const char* what) {
    switch (m_waiter.WaitUntil([this] { return m_localModes > 0; }, m_deadline)) {
        case WaitResult::Done:
            return EXIT_OUTCOME;
        case WaitResult::Interrupted:
            m_output.Note("interrupted; closing the session");
            return EXIT_NO_OUTCOME;
        case WaitResult::TimedOut:
            break;
    }
    m_output.Note(std::string("no ") + what + " within " + std::to_string(m_args.timeoutSeconds) +
                  " s; closing the session");
    return EXIT_NO_OUTCOME;
}

int CommandRunner::RunSession(IKoruCtrl* control) {
    m_phase = KoruPhase::Open;
    LONG retVal = 0;
    const HRESULT opened = control->Open(&retVal);
    m_output.Call(m_phase, "Open", opened, retVal);
    if (retVal != 1) return EXIT_ERROR;
    const int answered = WaitForLocalMode("answer from the terminal to the open");
    if (answered != EXIT_OUTCOME) return answered;
    if (m_errors > 0 || ControlProperty(control, &IKoruCtrl::get_Active) != 1) return EXIT_ERROR;
    if (m_args.command == KoruCommand::Open) return EXIT_OUTCOME;

    m_phase = KoruPhase::Command;
    m_errors = 0;
    m_localModes = 0;
    const CallResult call = CallCommandMethod(control, m_args);
    m_output.Call(m_phase, call.method, call.hresult, call.retVal);
    // An OnError raised before the method returned is the control refusing the call: no
    // result follows it.
    if (call.retVal != 1 || m_errors > 0) return EXIT_ERROR;
    const int result = WaitForLocalMode("result from the terminal");
    if (result != EXIT_OUTCOME) return result;
    return m_errors > 0 ? EXIT_ERROR : EXIT_OUTCOME;
}

void CommandRunner::Finish(IKoruCtrl* control, int exit) {
    m_phase = KoruPhase::Close;
    LONG retVal = 0;
    const HRESULT closed = control->Close(&retVal);
    m_output.Call(m_phase, "Close", closed, retVal);
    KoruDone done;
    done.exit = exit;
    done.lastError = ControlProperty(control, &IKoruCtrl::get_LastError);
    done.active = ControlProperty(control, &IKoruCtrl::get_Active);
    done.localMode = ControlProperty(control, &IKoruCtrl::get_LocalMode);
    done.terminalId = ControlProperty(control, &IKoruCtrl::get_TerminalID);
    done.site = ControlProperty(control, &IKoruCtrl::get_Site);
    done.termSwVersion = ControlProperty(control, &IKoruCtrl::get_Term_sw_version);
    m_output.Done(done);
}
