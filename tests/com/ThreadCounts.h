// Thread and descriptor counts of this process, for the object layer's tests to check that
// every thread they started has ended and every descriptor is closed again.
#pragma once

#include <dirent.h>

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
inline int DescriptorCount() { return CountEntries("/proc/self/fd"); }

}  // namespace comtest
