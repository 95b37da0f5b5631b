// Shared pieces of the fuzz targets: turning the fuzzer's bytes into a received record,
// tracing at the most verbose level into a sink that only checks each line, and a
// stop that libFuzzer reports as a crash with the input kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/DebugOutput.h"
#include "support/LinkMessage.h"
#include "support/Logger.h"

namespace fuzz {

// A record as a link hands it over: the bytes (cut to the record), and `tail` in every byte
// after the received length, where a parser has no business reading.
inline LinkMessage Received(const std::uint8_t* data, std::size_t size, unsigned char tail) {
    LinkMessage message;
    std::memset(message.data, tail, sizeof message.data);
    const std::size_t length = size < sizeof message.data ? size : sizeof message.data;
    if (length > 0) std::memcpy(message.data, data, length);
    message.length = static_cast<std::int32_t>(length);
    return message;
}

// Every trace line is formatted and measured, so a text without its terminator or a bad
// format argument shows under the sanitizers, and nothing is written anywhere.
inline void CheckLine(const char* text, void*) {
    volatile std::size_t length = std::strlen(text);
    (void)length;
}

// Level 4 traces everything; the log folder does not exist, so no file is written.
inline void TraceEverything() {
    platform::SetDebugOutputSink(&CheckLine, nullptr);
    Logger::Instance().Init("/nonexistent-koru-fuzz-log", "fuzz", 4);
}

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void Expect(bool condition, const char* what) {
    if (!condition) Fail(what);
}

}  // namespace fuzz
