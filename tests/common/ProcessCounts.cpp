#include "common/ProcessCounts.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kPoll{5};

int Entries(const std::string& folder) {
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        ++count;
    }
    return error ? -1 : count;
}

// pthread_join returns once the kernel has cleared the thread's id, which is before the
// thread is taken off /proc/self/task; under load that gap can last a while.
void WaitUntilGone(pid_t thread, steady_clock::time_point deadline) {
    const std::filesystem::path entry = "/proc/self/task/" + std::to_string(thread);
    std::error_code error;
    while (std::filesystem::exists(entry, error) && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ProcessCounts& counts) {
    return out << "threads " << counts.threads << ", descriptors " << counts.descriptors;
}

int ThreadCount() { return Entries("/proc/self/task"); }

int DescriptorCount() { return Entries("/proc/self/fd"); }

ProcessCounts CurrentCounts() { return {ThreadCount(), DescriptorCount()}; }

ProcessCounts BaselineCounts() {
    const auto deadline = steady_clock::now() + milliseconds(2000);
    pid_t started = 0;
    std::thread([&started] { started = ::gettid(); }).join();
    WaitUntilGone(started, deadline);
    // Threads a previous test joined may still be leaving; take the counts once they have
    // held still for a few polls.
    ProcessCounts counts = CurrentCounts();
    for (int steady = 0; steady < 3 && steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(kPoll);
        const ProcessCounts now = CurrentCounts();
        steady = now == counts ? steady + 1 : 0;
        counts = now;
    }
    return counts;
}

bool CountsBackTo(const ProcessCounts& baseline, ProcessCounts& now, int timeoutMs) {
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
        now = CurrentCounts();
        if (now.threads <= baseline.threads && now.descriptors <= baseline.descriptors) return true;
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
}
