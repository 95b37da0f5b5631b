// Writes a C stream's flushed data through to the disk, so a trace line survives a crash
// of the till right after it was written.
#pragma once

#include <cstdio>

namespace platform {

void SyncFile(std::FILE* file);

}  // namespace platform
