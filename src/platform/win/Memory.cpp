#include "platform/Memory.h"

#include <cstdlib>

namespace platform {

void* AllocateZeroed(std::size_t size) { return std::calloc(1, size); }

void FreeBlock(void* block) { std::free(block); }

}  // namespace platform
