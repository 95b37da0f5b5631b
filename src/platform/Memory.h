// Heap blocks for the component's own containers. Allocation goes through the platform so
// that tests can make it fail and check that a failed allocation is handled, not fatal.
#pragma once

#include <cstddef>

namespace platform {

// A zero-filled block, or nullptr when memory is exhausted (or a test made it fail).
void* AllocateZeroed(std::size_t size);
void FreeBlock(void* block);

// Overwrites a block with zeros in a way the compiler may not drop as a dead store: for
// secrets that must not outlive their use in memory.
void SecureZero(void* block, std::size_t size);

}  // namespace platform
