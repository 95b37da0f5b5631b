// Fuzz target: the received send data message parser. The input is parsed as it is, and
// once more with iCode 10 written over positions 1 and 2, so the host request path (reply
// time-out and request) is reached by every input.
#include "MessageSummary.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TraceEverything();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ParseTwice(data, size, fuzz::SendDataSummary);
    std::vector<std::uint8_t> hostRequest(data, data + size);
    if (hostRequest.size() < 3) hostRequest.resize(3, '0');
    hostRequest[0] = 'I';
    hostRequest[1] = '1';
    hostRequest[2] = '0';
    fuzz::ParseTwice(hostRequest.data(), hostRequest.size(), fuzz::SendDataSummary);
    return 0;
}
