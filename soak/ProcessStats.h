// What the soak watches of its own process, read from /proc and the allocator: threads,
// open descriptors, resident memory and the heap in use; and the resident memory of the
// simulator process. Called from the main thread only.
#pragma once

#include <cstddef>

class ProcessStats {
public:
    static int Threads();
    static int Descriptors();
    static std::size_t ResidentBytes();
    // Of another process (the simulators'); 0 when it cannot be read.
    static std::size_t ResidentBytesOf(int pid);
    // The bytes the allocator has handed out and not had back: unlike resident memory it
    // does not move with pages the allocator keeps or returns, so a record kept per
    // transaction shows in it byte for byte.
    static std::size_t HeapInUseBytes();
    // Waits up to timeoutMs for both counts to come down to the given ones (threads and
    // sockets wind down a moment after Close returns); true when they did.
    static bool Settle(int threads, int descriptors, int timeoutMs);
};
