#include "platform/Memory.h"

#include <cstdlib>

#include "platform/posix/Syscall.h"

namespace platform {

void* AllocateZeroed(std::size_t size) { return sys::calloc(1, size); }

void FreeBlock(void* block) { std::free(block); }

}  // namespace platform
