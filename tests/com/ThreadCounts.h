// Thread and descriptor counts of this process, for the object layer's tests to check that
// every thread they started has ended and every descriptor is closed again.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace comtest {

inline int CountEntries(const char* folder) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

inline int ThreadCount() { return CountEntries("/proc/self/task"); }

// A joined thread may still be listed for a moment, so counts are read once they settle.
inline int SettledThreadCount() {
    int count = ThreadCount();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int again = ThreadCount();
        if (again == count) break;
        count = again;
    }
    return count;
}

// The count to compare with later. A sanitizer runtime starts a helper thread of its own
// with the first thread a test starts, so one thread is started and joined first.
inline int BaselineThreadCount() {
    std::thread([] {}).join();
    return SettledThreadCount();
}

// Whether the thread count comes back to `baseline` within two seconds.
inline bool ThreadsBackTo(int baseline) {
    for (int i = 0; i < 400; ++i) {
        if (ThreadCount() == baseline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline int DescriptorCount() { return CountEntries("/proc/self/fd"); }

}  // namespace comtest
