/*
 * Takes its figures from /proc and from the allocator's own statistics, asking afresh on each call
 * and keeping no state. Thread and descriptor counts are the number of entries in a folder under
 * /proc/self; resident memory is the second number of a statm file. Settle polls the two counts
 * until both are low enough or its time is up.
 */
#include "ProcessStats.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

int CountEntries(const char* folder) {
    int count = 0;
    // With an error code passed, a folder that cannot be opened yields the end iterator, so the
    // count is 0 and nothing is thrown.
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored))
        ++count;
    return count;
}

std::size_t ResidentBytesIn(const char* statm) {
    // Read without the heap: the soak samples this after every transaction, and the sample
    // must not be what grows.
    const int fd = ::open(statm, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    unsigned long long total = 0, resident = 0;
    if (length <= 0 || std::sscanf(text, "%llu %llu", &total, &resident) != 2) return 0;
    // statm counts in pages: 1200 resident pages of 4096 bytes give 4915200.
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

int ProcessStats::Threads() { return CountEntries("/proc/self/task"); }

// The listing holds a descriptor of its own while it counts, so compare one reading with another.
int ProcessStats::Descriptors() { return CountEntries("/proc/self/fd"); }

std::size_t ProcessStats::ResidentBytes() { return ResidentBytesIn("/proc/self/statm"); }

std::size_t ProcessStats::ResidentBytesOf(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", pid);
    return pid > 0 ? ResidentBytesIn(path) : 0;
}

std::size_t ProcessStats::HeapInUseBytes() {
    // Blocks in use in every arena, and the large ones the allocator maps one by one.
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

bool ProcessStats::Settle(int threads, int descriptors, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Threads() <= threads && Descriptors() <= descriptors) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
