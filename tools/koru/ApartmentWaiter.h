// The main thread's wait for the control: it sleeps in poll() on the apartment's pump
// descriptor and the signal pipe, runs the queued calls (the events) whenever the
// descriptor turns readable, and returns once a condition holds, the deadline passes or a
// stop signal came. This is the loop a cash register without a window system runs.
#pragma once

#include <chrono>
#include <functional>

class Spinner;

enum class WaitResult { Done, TimedOut, Interrupted };

class ApartmentWaiter {
public:
    using Clock = std::chrono::steady_clock;

    // `spinner` (may be null) is redrawn while waiting; `interruptFd` (may be -1) is the
    // signal pipe.
    ApartmentWaiter(Spinner* spinner, int interruptFd) : m_spinner(spinner), m_interruptFd(interruptFd) {}

    // `done` is checked after every pump, on the main thread.
    WaitResult WaitUntil(const std::function<bool()>& done, Clock::time_point deadline);

private:
    Spinner* m_spinner;
    int m_interruptFd;
};
