// Thread and descriptor counts of the test process, read from /proc, so a test can check
// that everything it started has stopped and everything it opened is closed. Threads and
// sockets wind down asynchronously (a peer closes its end after reading the end of the
// stream), so the check waits a bounded time for the counts to come back.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

inline int ControllerCountEntries(const char* folder) {
    int count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored))
        ++count;
    return count;
}

// ThreadSanitizer starts a helper thread of its own with the process's first thread; one
// thread started and joined before the first count keeps that helper out of every comparison.
inline int ControllerThreadCount() {
    static const bool helperStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)helperStarted;
    return ControllerCountEntries("/proc/self/task");
}
inline int ControllerOpenFdCount() { return ControllerCountEntries("/proc/self/fd"); }

// True once both counts are back at (or below) the given ones, within `timeoutMs`.
inline bool ControllerCountsSettle(int threads, int fds, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (ControllerThreadCount() <= threads && ControllerOpenFdCount() <= fds) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
