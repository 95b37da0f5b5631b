#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/TempDir.h"
#include "koru/koru.h"

namespace {

// How often `pattern` is in the process's private writable memory that holds no file: the
// heap, the anonymous mappings (other threads' stacks among them) and the part of this
// thread's stack below the caller's frame, where the frames of returned calls lie. The
// caller's live frame, which holds the values the test passed, is left out.
__attribute__((noinline)) int MemoryCount(const unsigned char* pattern, std::size_t size, const void* liveFrame) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return -1;
    const auto live = reinterpret_cast<std::uintptr_t>(liveFrame);
    // This frame's own locals hold no copy of the pattern; everything below it is dead.
    const auto below = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    int found = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[8] = {};
        char path[256] = {};
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %255s", &start, &end, perms, path) < 3) continue;
        if (std::strncmp(perms, "rw", 2) != 0 || perms[3] != 'p') continue;
        if (path[0] != '\0' && std::strcmp(path, "[heap]") != 0 && std::strcmp(path, "[stack]") != 0) continue;
        // Reserved address space of that size is no heap of this test's.
        if (end - start > (1ul << 30)) continue;
        if (live >= start && live < end) end = below - 256;
        const auto* from = reinterpret_cast<const unsigned char*>(start);
        const auto* to = reinterpret_cast<const unsigned char*>(end);
        for (const unsigned char* at = from; at + size <= to; ++at) {
            at = static_cast<const unsigned char*>(std::memchr(at, pattern[0], static_cast<std::size_t>(to - at)));
            if (at == nullptr || at + size > to) break;
            if (std::memcmp(at, pattern, size) == 0) ++found;
        }
    }
    std::fclose(maps);
    return found;
}

}  // namespace

// The cash register's card data passes through the C interface as UTF-8, becomes a wide
// string for the control and an ANSI copy in it: after the call only the control's copy
// may exist, and after koru_destroy none.
TEST(CApiSecretTest, NoCopyOfTheCashRegistersCardDataOutlivesItsUseInMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer keeps freed memory and its own maps; the scan is for the plain build";
#endif
    TempDir folder;
    folder.Write("koru.ini", "[KORU]\nTraceLevel=0\n[DEVICEATTRIBUTES]\nPrinterWidth=40\nDisplayWidth=20\n");
    const char manual[] = "6011000990139424";
    const char expiry[] = "12/9";
    const char cvc[] = "4#7";
    // What a freed copy keeps after the allocator has written its own pointers over the start:
    // the last ten digits, as bytes and as a wide string.
    const unsigned char tail[] = {'0', '9', '9', '0', '1', '3', '9', '4', '2', '4'};
    unsigned char wideTail[2 * sizeof tail] = {};
    for (std::size_t i = 0; i < sizeof tail; ++i) wideTail[2 * i] = tail[i];
    const unsigned char wideExpiry[] = {'1', 0, '2', 0, '/', 0, '9', 0};
    const unsigned char wideCvc[] = {'4', 0, '#', 0, '7', 0};
    const void* frame = __builtin_frame_address(0);

    koru_t* k = koru_create(folder.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(koru_set_text(k, KORU_PROP_MANUAL_CARD_DATA, manual), KORU_OK);
    // The control keeps its own copy until the payment, Close or its end; no other stays.
    EXPECT_EQ(MemoryCount(tail, sizeof tail, frame), 1) << "copies of the manual card data";
    EXPECT_EQ(MemoryCount(wideTail, sizeof wideTail, frame), 0) << "wide copies of the manual card data";
    ASSERT_EQ(koru_set_text(k, KORU_PROP_EXPIRY_DATE, expiry), KORU_OK);
    ASSERT_EQ(koru_set_text(k, KORU_PROP_CVC, cvc), KORU_OK);
    EXPECT_EQ(MemoryCount(wideExpiry, sizeof wideExpiry, frame), 0) << "wide copies of the expiry date";
    EXPECT_EQ(MemoryCount(wideCvc, sizeof wideCvc, frame), 0) << "wide copies of the CVC";
    koru_destroy(k);
    EXPECT_EQ(MemoryCount(tail, sizeof tail, frame), 0) << "copies of the manual card data";
    EXPECT_EQ(MemoryCount(wideTail, sizeof wideTail, frame), 0) << "wide copies of the manual card data";
    EXPECT_EQ(MemoryCount(reinterpret_cast<const unsigned char*>(cvc), 3, frame), 0) << "copies of the CVC";
    EXPECT_EQ(MemoryCount(reinterpret_cast<const unsigned char*>(expiry), 4, frame), 0) << "copies of the expiry date";
}
