// The main thread's wait for the control: it sleeps in poll() on the apartment's pump
// descriptor and the signal pipe (and, for a session, on standard input), runs the queued
// calls (the events) whenever the descriptor turns readable, and returns once a condition
// holds, the deadline passes, the watched input is readable or a stop signal came. This is
// the loop a cash register without a window system runs.
#pragma once

#include <chrono>
#include <functional>

class Spinner;

enum class WaitResult { Done, TimedOut, Interrupted, Readable };

class ApartmentWaiter {
public:
    using Clock = std::chrono::steady_clock;

    // `spinner` (may be null) is redrawn while waiting; `interruptFd` (may be -1) is the
    // signal pipe.
    ApartmentWaiter(Spinner* spinner, int interruptFd) : m_spinner(spinner), m_interruptFd(interruptFd) {}

    // `done` is checked after every pump, on the main thread. With `watchFd` (not -1) the
    // wait also ends with Readable once that descriptor can be read without blocking.
    // `spin`: show the spinner while waiting (not while a session waits for its input).
    WaitResult WaitUntil(const std::function<bool()>& done, Clock::time_point deadline, int watchFd = -1,
                         bool spin = true);

private:
    Spinner* m_spinner;
    int m_interruptFd;
};
