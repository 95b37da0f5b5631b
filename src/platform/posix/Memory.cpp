/*
 * Allocates zero-filled blocks, frees them, and wipes memory with explicit_bzero, which the
 * compiler may not drop as a dead store.
 */
#include "platform/Memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/posix/Syscall.h"

namespace platform {

void* AllocateZeroed(std::size_t size) { return sys::calloc(1, size); }

void FreeBlock(void* block) { std::free(block); }

void SecureZero(void* block, std::size_t size) {
    if (block != nullptr) explicit_bzero(block, size);
}

}  // namespace platform
