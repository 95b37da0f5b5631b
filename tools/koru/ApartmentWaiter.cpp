/*
 * Alternates between running queued apartment calls and a bounded sleep in poll(). Each round
 * pumps, then tests the condition, the stop signal and the time left, in that order, so a
 * condition fulfilled by a queued call wins even over an expired deadline.
 */
#include "ApartmentWaiter.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "SignalPipe.h"
#include "Spinner.h"
#include "platform/com/Apartment.h"
#include "platform/com/PumpDescriptor.h"

WaitResult ApartmentWaiter::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline, int watchFd,
                                      bool spin) {
    const bool spinning = spin && m_spinner != nullptr && m_spinner->Enabled();
    if (spinning) m_spinner->Start();
    WaitResult result = WaitResult::TimedOut;
    for (;;) {
        platform::PumpMessages(0);
        if (done()) {
            result = WaitResult::Done;
            break;
        }
        if (SignalPipe::Interrupted()) {
            result = WaitResult::Interrupted;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // The cap of one minute keeps the value within an int; a longer wait simply takes several
        // rounds.
        int timeoutMs = static_cast<int>(std::min<long long>(left, 60000));
        if (spinning) timeoutMs = std::min(timeoutMs, Spinner::TICK_MS);
        // poll() ignores negative descriptors, so -1 needs no special case.
        pollfd fds[3] = {{platform::GetApartmentPumpDescriptor(), POLLIN, 0},
                         {m_interruptFd, POLLIN, 0},
                         {watchFd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, timeoutMs);
        // A signal leads to another round, where Interrupted is tested; other failures end as
        // TimedOut.
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && watchFd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // The events that came together with the input are delivered first.
            platform::PumpMessages(0);
            result = WaitResult::Readable;
            break;
        }
        if (spinning) m_spinner->Tick();
    }
    if (spinning) m_spinner->Stop();
    return result;
}
