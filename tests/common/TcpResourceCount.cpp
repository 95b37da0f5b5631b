/*
 * Counts threads and descriptors as the entries of /proc/self/task and /proc/self/fd, and polls
 * every 5 ms where a thread count needs time to settle.
 */
#include "common/TcpResourceCount.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

int Entries(const char* folder) {
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        ++count;
    }
    return count;
}

}  // namespace

int TcpThreadCount() { return Entries("/proc/self/task"); }

int TcpThreadBaseline() {
    std::thread([] {}).join();
    // A joined thread may stay listed for a moment; wait until the count holds still.
    int count = TcpThreadCount();
    // Three unchanged readings in a row end the wait, and a change starts the row again: 3, then
    // 2, 2, 2, 2 returns 2 after four polls. The limit is 100 polls.
    for (int steady = 0, i = 0; steady < 3 && i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int now = TcpThreadCount();
        steady = now == count ? steady + 1 : 0;
        count = now;
    }
    return count;
}

// The descriptor that the listing itself opens is counted as well, in each call alike, so it
// cancels out in a comparison.
int TcpOpenDescriptorCount() { return Entries("/proc/self/fd"); }

int TcpWaitForThreadCount(int expected, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int count = TcpThreadCount();
    while (count > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = TcpThreadCount();
    }
    return count;
}
