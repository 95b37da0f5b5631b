// Thread and descriptor counts of the test process, read from /proc, so a test can check that
// every thread it started has ended and every descriptor it opened is closed. Threads and
// sockets wind down asynchronously (a joined thread stays listed for a moment, a peer closes
// after reading the end of the stream), so the checks wait a bounded time for the counts.
#pragma once

#include <limits>
#include <ostream>

struct ProcessCounts {
    int threads = 0;
    int descriptors = 0;

    bool operator==(const ProcessCounts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ProcessCounts& counts);

// In a baseline, a count the wait is not to hold back for.
constexpr int kAnyCount = std::numeric_limits<int>::max();

int ThreadCount();
int DescriptorCount();
ProcessCounts CurrentCounts();

// The counts to compare with at the end of a test. ThreadSanitizer starts a helper thread of
// its own with the process's first thread start, so one thread is started and joined first;
// then the counts are read once the threads that ended just before have left the list.
ProcessCounts BaselineCounts();

// Waits up to `timeoutMs` for both counts to come back to at most the baseline's; false if they
// did not. `now` is given the counts last read either way, for the failure message and for the
// tests that compare exactly.
bool CountsBackTo(const ProcessCounts& baseline, ProcessCounts& now, int timeoutMs = 5000);
