#include "platform/FileSync.h"

#include <io.h>

namespace platform {

void SyncFile(std::FILE* file) {
    if (file != nullptr) ::_commit(::_fileno(file));
}

}  // namespace platform
