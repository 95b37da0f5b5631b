// Fuzz target: the received print text message parser, fed the fuzzer's bytes as one record.
#include "MessageSummary.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TraceEverything();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ParseTwice(data, size, fuzz::PrintSummary);
    return 0;
}
