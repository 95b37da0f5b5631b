/*
 * Allocates zero-filled memory, frees it and wipes it through thin calls to the C runtime and
 * Win32.
 */
#include "platform/Memory.h"

#include <cstdlib>

#include "platform/win/Win32.h"

namespace platform {

void* AllocateZeroed(std::size_t size) { return std::calloc(1, size); }

void FreeBlock(void* block) { std::free(block); }

void SecureZero(void* block, std::size_t size) {
    if (block != nullptr) ::SecureZeroMemory(block, size);
}

}  // namespace platform
