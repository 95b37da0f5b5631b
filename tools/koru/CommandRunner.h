// One koru session on the public control surface, as a cash register runs it: join a
// single-threaded apartment, create the control by its ProgID, connect the event sink,
// Open and wait for the terminal's answer, run the command (or, for `koru session`, every
// command read from standard input) and wait for each outcome, Close, and report the Done
// line. Everything runs on the main thread; the events arrive while the waits pump the
// apartment.
#pragma once

#include <chrono>
#include <string>

#include "ApartmentWaiter.h"
#include "Arguments.h"
#include "EventOutput.h"
#include "KoruEvent.h"

struct IKoruCtrl;
class SessionInput;

class CommandRunner {
public:
    // Exit statuses of the program.
    static constexpr int EXIT_OUTCOME = 0;
    static constexpr int EXIT_ERROR = 1;
    static constexpr int EXIT_USAGE = 2;
    static constexpr int EXIT_NO_OUTCOME = 3;

    // `input` (a session's command lines) is used only for KoruCommand::Session.
    CommandRunner(const KoruArguments& args, EventOutput& output, ApartmentWaiter& waiter,
                  SessionInput* input = nullptr)
        : m_args(args), m_output(output), m_waiter(waiter), m_input(input) {}

    // Runs the session in the current working folder (whose koru.ini the control reads
    // when it is created) and returns the exit status.
    int Run();

private:
    // How one command ended, as a session line reports it.
    // OutcomeUnknown: an error after the terminal had the payment.
    enum class End { Result, Error, OutcomeUnknown, Timeout, Refused, Interrupted };

    int RunSession(IKoruCtrl* control);
    int OpenSession(IKoruCtrl* control);
    End RunCommand(IKoruCtrl* control, const KoruArguments& command, int step);
    End CallAndWait(IKoruCtrl* control, const KoruArguments& command, int step);
    int RunLines(IKoruCtrl* control);
    // The next line of the session's input, pumping the apartment while none is there;
    // false at the end of the input or at a stop signal (then `interrupted` is set).
    bool NextLine(std::string& line, bool& tooLong, bool& interrupted);
    // Waits for the next OnLocalMode of the current phase; EXIT_OUTCOME when it came.
    int WaitForLocalMode(const char* what);
    void OnEvent(const KoruEvent& event);
    void Finish(IKoruCtrl* control, int exit);
    static int ExitOf(End end);
    static const char* EndWord(End end);

    const KoruArguments& m_args;
    EventOutput& m_output;
    ApartmentWaiter& m_waiter;
    SessionInput* m_input;
    std::chrono::steady_clock::time_point m_deadline{};

    KoruPhase m_phase = KoruPhase::Open;
    int m_step = 0;        // the session line that events belong to; 0 outside a session
    int m_lateStep = 0;    // a session line whose command timed out and may still end
    bool m_commandUnderWay = false;  // from a command's call to its end: its events are its own
    int m_errors = 0;      // OnError events of the current command
    bool m_outcomeUnknown = false;  // one of them came after the terminal had the payment
    int m_localModes = 0;  // OnLocalMode events of the current command
    int m_answers = 0;     // any answer of the terminal to the current command
};

// The control's Version text, read from a control created for the purpose; "" when it
// could not be created.
std::string ControlVersion();
