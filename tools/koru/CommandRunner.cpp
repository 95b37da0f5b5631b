/*
 * Runs the control through one session and reduces what happens to an exit status. A call's return
 * value tells only whether the control took the command; the outcome arrives as events, which
 * OnEvent counts in member fields while a wait on the same thread tests those counts. RunCommand
 * zeroes the counts before each command, CallAndWait makes the call and reads them, and ExitOf and
 * EndWord translate the End it returns. A session repeats this for its input lines and keeps the
 * worst status. Run holds the outer order: apartment, output capture, control, event sink, then
 * the session and Close, undone in reverse.
 */
#include "CommandRunner.h"

#include <algorithm>
#include <cstdio>

#include "CommandCall.h"
#include "DebugOutputCapture.h"
#include "EventSink.h"
#include "SessionInput.h"
#include "TextForm.h"
#include "control/Registration.h"
#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"
#include "support/ErrorCodes.h"
#include "support/SessionDataStore.h"

using namespace platform;

namespace {

// Registers the control first so that the lookup of its ProgID can find the class. `hr` keeps the
// result of the step that failed; on success the caller owns the one reference and has to release
// it.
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

const char OUTCOME_UNKNOWN[] = "outcome unknown: check the terminal's last receipt before you try again";

// The wait for a session's next input line looks again this often; it ends earlier at
// input, at the end of the input or at a stop signal.
constexpr auto INPUT_WAIT = std::chrono::hours(1);

// The process's one capture of the control's debugger output, for the port failure line.
DebugOutputCapture* g_capture = nullptr;

// A '#' counts only as the first character after blanks and tabs: "  # note" is skipped, while
// "purchase 100 # note" goes on to the parser. An empty line gives npos and is skipped too.
bool IsBlankOrComment(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '#';
}

}  // namespace

// Joins and leaves an apartment of its own, so it does not need Run. The control has to be
// released before CoUninitialize, and a failure to join or create leaves the text empty.
std::string ControlVersion() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return "";
    HRESULT hr = S_OK;
    std::string version;
    if (IKoruCtrl* control = CreateControl(hr)) {
        version = ControlProperty(control, &IKoruCtrl::get_Version);
        control->Release();
    }
    PumpMessages(0);
    CoUninitialize();
    return version;
}

void CommandRunner::OnEvent(const KoruEvent& event) {
    // After a time-out the control still waits for the outcome of that command: what comes
    // between commands, up to an OnLocalMode, is that command's. Any OnLocalMode ends
    // whatever the control had under way, so none is outstanding after it.
    const bool late = m_lateStep > 0 && !m_commandUnderWay;
    const int step = m_phase == KoruPhase::Command ? (late ? m_lateStep : m_step) : 0;
    // `late` and `step` are worked out above, so the OnLocalMode that ends a late command still
    // carries that command's step and is kept out of the counts below.
    if (event.kind == KoruEvent::Kind::LocalMode) m_lateStep = 0;
    m_output.Event(m_phase, event, step);
    if (event.kind == KoruEvent::Kind::Error &&
        (event.lastError == KORU_ERR_PORT_OPEN_FAILED || event.lastError == KORU_ERR_PORT_MISSING)) {
        // Asked for after the event is written, so the device and the system's reason stand
        // directly below the error they explain.
        const std::string failure = g_capture != nullptr ? g_capture->PortFailure() : "";
        m_output.Note(failure.empty() ? "the device tried and the system's reason are traced at TraceLevel 1 and above"
                                      : failure);
    }
    if (late) return;
    if (event.kind == KoruEvent::Kind::Error) {
        ++m_errors;
        // The control raises OnError after it stored the error and whether it left the
        // payment's outcome unknown.
        if (SessionDataStore::Instance().IsOutcomeUnknown()) m_outcomeUnknown = true;
    }
    if (event.kind == KoruEvent::Kind::LocalMode) ++m_localModes;
    // Texts for the display and the printer are progress, not answers. The remaining kinds count,
    // OnError included, which is why the send-data wait also looks at m_errors.
    if (event.kind != KoruEvent::Kind::DisplayText && event.kind != KoruEvent::Kind::PrinterText) ++m_answers;
}

// Each failure on the way in undoes just what was set up before it and returns EXIT_ERROR. Finish,
// and with it Close, runs whenever the sink was connected, even if the open was refused.
int CommandRunner::Run() {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(joined)) {
        std::fprintf(stderr, "koru: cannot join an apartment (HRESULT 0x%08X)\n", static_cast<unsigned>(joined));
        return EXIT_ERROR;
    }
    // Installed before the control exists, so that its trace is watched from the start. g_capture
    // points at this local object and has to be cleared before the function returns.
    DebugOutputCapture capture;
    g_capture = &capture;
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
            // Outside a session this one deadline covers the open and the command together: with
            // 120 s and an open that takes 50 s, the command has 70 s left.
            m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_args.timeoutSeconds);
            exit = RunSession(control);
            Finish(control, exit);
            // Comes after Finish so that events raised during Close still reach OnEvent, and
            // before the sink goes out of scope.
            sink.Unadvise(control);
        }
        control->Release();
    }
    // Runs what the last release left queued before the apartment ends.
    PumpMessages(0);
    g_capture = nullptr;
    CoUninitialize();
    return exit;
}

// Relies on m_localModes being zero when the phase begins; it does not reset the count itself. An
// interruption and a missed deadline both give EXIT_NO_OUTCOME and differ only in the note.
int CommandRunner::WaitForLocalMode(const char* what) {
    switch (m_waiter.WaitUntil([this] { return m_localModes > 0; }, m_deadline)) {
        case WaitResult::Done:
            return EXIT_OUTCOME;
        case WaitResult::Interrupted:
            m_output.Note("interrupted; closing the session");
            return EXIT_NO_OUTCOME;
        case WaitResult::TimedOut:
        case WaitResult::Readable:
            break;
    }
    m_output.Note(std::string("no ") + what + " within " + std::to_string(m_args.timeoutSeconds) +
                  " s; closing the session");
    return EXIT_NO_OUTCOME;
}

int CommandRunner::OpenSession(IKoruCtrl* control) {
    m_phase = KoruPhase::Open;
    LONG retVal = 0;
    const HRESULT opened = control->Open(&retVal);
    m_output.Call(m_phase, "Open", opened, retVal, ControlProperty(control, &IKoruCtrl::get_LastError));
    if (retVal != 1) return EXIT_ERROR;
    const int answered = WaitForLocalMode("answer from the terminal to the open");
    if (answered != EXIT_OUTCOME) return answered;
    // OnLocalMode also follows a failed open, so its arrival proves nothing by itself: there must
    // be no OnError and Active must be 1.
    if (m_errors > 0 || ControlProperty(control, &IKoruCtrl::get_Active) != 1) return EXIT_ERROR;
    return EXIT_OUTCOME;
}

// For `koru open` the status of the open is the result. A single command runs as step 0, which
// keeps step numbers out of the output and makes CallAndWait use the shared deadline.
int CommandRunner::RunSession(IKoruCtrl* control) {
    const int opened = OpenSession(control);
    if (opened != EXIT_OUTCOME || m_args.command == KoruCommand::Open) return opened;
    m_phase = KoruPhase::Command;
    if (m_args.command == KoruCommand::Session) return RunLines(control);
    return ExitOf(RunCommand(control, m_args, 0));
}

// The counts are cleared before the call because events can be raised while the method is still
// running; clearing them afterwards would lose a refusal.
CommandRunner::End CommandRunner::RunCommand(IKoruCtrl* control, const KoruArguments& command, int step) {
    m_errors = 0;
    m_outcomeUnknown = false;
    m_localModes = 0;
    m_answers = 0;
    for (const std::string& warning : command.warnings) m_output.Warning(warning);
    const End end = CallAndWait(control, command, step);
    m_commandUnderWay = false;
    // A timed-out session line is remembered so that OnEvent can credit its late events to it.
    // Step 0 needs no such memory, since the session closes next.
    if (end == End::Timeout && step > 0) m_lateStep = step;
    return end;
}

CommandRunner::End CommandRunner::CallAndWait(IKoruCtrl* control, const KoruArguments& command, int step) {
    CallResult call;
    // Set ahead of the call, so that events raised inside it count as this command's even when an
    // earlier line is still outstanding.
    m_commandUnderWay = true;
    // An open on a session line is called here because CallCommandMethod does not take it. Its
    // events stay in the Command phase and are reported like those of other lines.
    if (command.command == KoruCommand::Open) {
        call.method = "Open";
        call.hresult = control->Open(&call.retVal);
    } else {
        call = CallCommandMethod(control, command);
    }
    const bool refused = call.retVal != 1;
    m_output.Call(m_phase, call.method, call.hresult, call.retVal,
                  refused ? ControlProperty(control, &IKoruCtrl::get_LastError) : 0, step);
    // An OnError raised before the method returned is the control refusing the call: no
    // result follows it.
    if (refused || m_errors > 0) return End::Refused;

    // Each session line gets the full time-out, measured from the return of its call; a single
    // command has what is left of m_deadline.
    const bool session = step > 0;
    const auto deadline =
        session ? std::chrono::steady_clock::now() + std::chrono::seconds(m_args.timeoutSeconds) : m_deadline;
    // Send data ends at the terminal's first answer to it; an error's answer is complete
    // with the OnLocalMode that follows every OnError of the controller.
    const bool sendData = command.command == KoruCommand::SendData;
    const auto done = [this, sendData] {
        // For send data, OnSendDataReceived gives one answer and no error, and the wait ends.
        // OnError gives one answer and one error, so the wait goes on until OnLocalMode.
        return m_localModes > 0 || (sendData && m_answers > 0 && m_errors == 0);
    };
    const WaitResult waited = m_waiter.WaitUntil(done, deadline);
    if (waited == WaitResult::Done) {
        if (m_errors == 0) return End::Result;
        // The unknown outcome matters only where money moves; for other commands the same flag
        // still ends as a plain error.
        if (!m_outcomeUnknown || !IsPayment(command.command)) return End::Error;
        m_output.Note(OUTCOME_UNKNOWN);
        return End::OutcomeUnknown;
    }
    if (waited == WaitResult::Interrupted) {
        m_output.Note("interrupted; closing the session");
        if (IsPayment(command.command)) m_output.Note(OUTCOME_UNKNOWN);
        return End::Interrupted;
    }
    m_output.Note(std::string(sendData ? "no answer" : "no result") + " from the terminal within " +
                  std::to_string(m_args.timeoutSeconds) + " s; " +
                  (session ? "going on with the next line" : "closing the session"));
    if (IsPayment(command.command)) m_output.Note(OUTCOME_UNKNOWN);
    return End::Timeout;
}

// Returns true for an overlong line as well; `line` is then not to be used. `interrupted` is set
// here but not cleared, so the caller starts it at false.
bool CommandRunner::NextLine(std::string& line, bool& tooLong, bool& interrupted) {
    for (;;) {
        switch (m_input->Next(line)) {
            case SessionInput::Take::Line:
                tooLong = false;
                return true;
            case SessionInput::Take::TooLong:
                tooLong = true;
                return true;
            case SessionInput::Take::None:
                break;
        }
        // Checked after Next has nothing more to give, so lines already read are still delivered
        // when the input has ended.
        if (m_input->Ended()) return false;
        // The condition is never true: input, a stop signal or the hour ends this wait. After the
        // hour the loop simply starts again.
        const WaitResult waited = m_waiter.WaitUntil([] { return false; }, std::chrono::steady_clock::now() + INPUT_WAIT,
                                                     m_input->Descriptor(), false);
        if (waited == WaitResult::Interrupted) {
            m_output.Note("interrupted; closing the session");
            interrupted = true;
            return false;
        }
        if (waited == WaitResult::Readable) m_input->ReadAvailable();
    }
}

// Counts blank, comment and skipped lines too, so the numbers match the input. A line that was not
// understood does not stop the session, but makes the status EXIT_USAGE whatever the commands
// gave.
int CommandRunner::RunLines(IKoruCtrl* control) {
    int worst = EXIT_OUTCOME;
    bool notUnderstood = false;
    int number = 0;
    std::string line;
    bool tooLong = false;
    bool interrupted = false;
    while (NextLine(line, tooLong, interrupted)) {
        ++number;
        if (tooLong) {
            std::fprintf(stderr, "koru: line %d: longer than %zu bytes; skipped\n", number, SessionInput::MAX_LINE);
            notUnderstood = true;
            continue;
        }
        if (IsBlankOrComment(line)) continue;
        std::vector<std::string> words;
        std::string error;
        KoruArguments command;
        if (!SplitWords(line, words, error) || !ParseSessionCommand(words, m_args, command, error)) {
            std::fprintf(stderr, "koru: line %d: %s; skipped\n", number,
                         (m_args.showCardData ? error : MaskCardNumbers(error)).c_str());
            notUnderstood = true;
            continue;
        }
        // Set once the line is understood, so a skipped line never owns events.
        m_step = number;
        m_output.Step(number, line);
        if (command.command == KoruCommand::Close) break;
        // Sleeps in the waiter and not in a plain sleep, so the control's events keep arriving; a
        // stop signal ends it early.
        if (command.command == KoruCommand::Sleep) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(command.sleepMs);
            if (m_waiter.WaitUntil([] { return false; }, until, -1, false) == WaitResult::Interrupted) {
                m_output.Note("interrupted; closing the session");
                interrupted = true;
                break;
            }
            continue;
        }
        const End end = RunCommand(control, command, number);
        m_output.End(number, EndWord(end));
        // Works because the statuses rise with severity: lines ending with 0, 3 and 1 leave 3.
        worst = std::max(worst, ExitOf(end));
        if (end == End::Interrupted) break;
    }
    // A stop signal during a sleep or the wait for input ends no command, so its status has to be
    // added here.
    if (interrupted) worst = std::max(worst, EXIT_NO_OUTCOME);
    return notUnderstood ? EXIT_USAGE : worst;
}

int CommandRunner::ExitOf(End end) {
    switch (end) {
        case End::Result: return EXIT_OUTCOME;
        case End::Error:
        case End::Refused: return EXIT_ERROR;
        case End::OutcomeUnknown:
        case End::Timeout:
        case End::Interrupted: return EXIT_NO_OUTCOME;
    }
    return EXIT_ERROR;
}

// Coarser than ExitOf: "error" can go with status 1 or, when a payment's outcome is unknown, with
// 3.
const char* CommandRunner::EndWord(End end) {
    switch (end) {
        case End::Result: return "result";
        case End::Error:
        case End::OutcomeUnknown: return "error";
        case End::Refused: return "refused";
        case End::Timeout:
        case End::Interrupted: return "timeout";
    }
    return "?";
}

// Sets the phase first so that events during Close are labelled as such. The properties are read
// after Close, and the result of Close does not change `exit`.
void CommandRunner::Finish(IKoruCtrl* control, int exit) {
    m_phase = KoruPhase::Close;
    LONG retVal = 0;
    const HRESULT closed = control->Close(&retVal);
    m_output.Call(m_phase, "Close", closed, retVal, ControlProperty(control, &IKoruCtrl::get_LastError));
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
