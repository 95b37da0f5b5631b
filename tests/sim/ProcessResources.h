// Counts this process's threads and open descriptors, so a simulator test can check
// that Stop left nothing behind.
#pragma once

#include <dirent.h>

#include <string>
#include <thread>

namespace ecrpeer {

inline int CountEntries(const char* dir) {
    DIR* d = opendir(dir);
    if (!d) return -1;
    int n = 0;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// Some runtimes (the thread sanitizer) add a helper thread of their own at the first
// thread start; starting one thread early keeps that out of the comparison.
inline int CountThreads() {
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
    return CountEntries("/proc/self/task");
}

struct ProcessResources {
    int threads = CountThreads();
    int fds = CountEntries("/proc/self/fd");
};

}  // namespace ecrpeer
