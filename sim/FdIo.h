// Small blocking-I/O helpers over raw descriptors for the simulator threads: write a
// whole buffer, and wait for readability with a bound and a wake pipe. Callers own
// the descriptors.
#pragma once

#include <string>

namespace sim {

class FdIo {
public:
    // Writes every byte, retrying on EINTR and short writes; false on error.
    static bool WriteAll(int fd, const std::string& bytes);
    // Waits until fd is readable, the wake descriptor fires or timeoutMs passes
    // (negative: no limit). Returns 1 readable, 0 timed out, -1 woken or error.
    static int WaitReadable(int fd, int wakeFd, int timeoutMs);
    static void CloseFd(int& fd);
    // Monotonic milliseconds, for deadlines.
    static long long NowMs();
};

}  // namespace sim
