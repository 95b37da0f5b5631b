// One koru session on the public control surface, as a cash register runs it: join a
// single-threaded apartment, create the control by its ProgID, connect the event sink,
// Open and wait for the terminal's answer, call the command's method and wait for its
// result, Close, and report the Done line. Everything runs on the main thread; the events
// arrive while the waits pump the apartment.
#pragma once

#include <chrono>

#include "ApartmentWaiter.h"
#include "Arguments.h"
#include "EventOutput.h"
#include "KoruEvent.h"

struct IKoruCtrl;

class CommandRunner {
public:
    // Exit statuses of the program.
    static constexpr int EXIT_OUTCOME = 0;
    static constexpr int EXIT_ERROR = 1;
    static constexpr int EXIT_USAGE = 2;
    static constexpr int EXIT_NO_OUTCOME = 3;

    CommandRunner(const KoruArguments& args, EventOutput& output, ApartmentWaiter& waiter)
        : m_args(args), m_output(output), m_waiter(waiter) {}

    // Runs the session in the current working folder (whose koru.ini the control reads
    // when it is created) and returns the exit status.
    int Run();

private:
    int RunSession(IKoruCtrl* control);
    // Waits for the next OnLocalMode of the current phase; EXIT_OUTCOME when it came.
    int WaitForLocalMode(const char* what);
    void OnEvent(const KoruEvent& event);
    void Finish(IKoruCtrl* control, int exit);

    const KoruArguments& m_args;
    EventOutput& m_output;
    ApartmentWaiter& m_waiter;
    std::chrono::steady_clock::time_point m_deadline{};

    KoruPhase m_phase = KoruPhase::Open;
    int m_errors = 0;      // OnError events of the current phase
    int m_localModes = 0;  // OnLocalMode events of the current phase
};
