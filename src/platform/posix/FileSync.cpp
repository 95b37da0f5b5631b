#include "platform/FileSync.h"

#include <unistd.h>

namespace platform {

void SyncFile(std::FILE* file) {
    if (file != nullptr) ::fdatasync(::fileno(file));
}

}  // namespace platform
