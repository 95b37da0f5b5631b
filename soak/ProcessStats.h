// What the soak watches of its own process, read from /proc: threads, open descriptors
// and resident memory. Called from the main thread only.
#pragma once

#include <cstddef>

class ProcessStats {
public:
    static int Threads();
    static int Descriptors();
    static std::size_t ResidentBytes();
    // Waits up to timeoutMs for both counts to come down to the given ones (threads and
    // sockets wind down a moment after Close returns); true when they did.
    static bool Settle(int threads, int descriptors, int timeoutMs);
};
