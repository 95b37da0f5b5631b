/*
 * Builds each string as one block: a byte count, the characters and a zero terminator. Callers get
 * a pointer to the characters, so a length is read from the count and not by searching for a zero,
 * and freeing has to step back to the start of the block.
 */
#include "platform/com/Bstr.h"

#include <cstring>

#include "platform/Memory.h"

namespace platform {
namespace {

// The byte count stands in the four bytes before the first character.
constexpr std::size_t PREFIX_SIZE = sizeof(std::uint32_t);
constexpr std::size_t TERMINATOR_SIZE = sizeof(OLECHAR);
constexpr UINT MAX_BYTES = 0x7FFFFFF0u;

// Two characters, 4 bytes, take a block of 10 and yield block + 4. A null source leaves the text
// zeroed for the caller to fill in.
BSTR Allocate(const void* source, UINT byteLength) {
    if (byteLength > MAX_BYTES) return nullptr;
    auto* block = static_cast<unsigned char*>(AllocateZeroed(PREFIX_SIZE + byteLength + TERMINATOR_SIZE));
    if (block == nullptr) return nullptr;
    const std::uint32_t prefix = byteLength;
    std::memcpy(block, &prefix, PREFIX_SIZE);
    if (source != nullptr && byteLength > 0) std::memcpy(block + PREFIX_SIZE, source, byteLength);
    return reinterpret_cast<BSTR>(block + PREFIX_SIZE);
}

unsigned char* BlockOf(BSTR text) { return reinterpret_cast<unsigned char*>(text) - PREFIX_SIZE; }

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
    if (text == nullptr) return nullptr;
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    if (length > MAX_BYTES / sizeof(OLECHAR)) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
    // Tested before multiplying: a length of 0x80000000 doubled would wrap to 0 in 32 bits.
    if (length > MAX_BYTES / sizeof(OLECHAR)) return nullptr;
    return Allocate(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return Allocate(bytes, length); }

void SysFreeString(BSTR text) {
    if (text != nullptr) FreeBlock(BlockOf(text));
}

UINT SysStringByteLen(BSTR text) {
    if (text == nullptr) return 0;
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, BlockOf(text), PREFIX_SIZE);
    return prefix;
}

// Rounds down: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / static_cast<UINT>(sizeof(OLECHAR)); }

}  // namespace platform
