// Fuzz target: the serial link's protocol machine in a model world (a model terminal, a line
// with faults both ways, our messages and the close at any moment), every choice of the world
// taken from the input. Any broken invariant prints the run's events and fails.
#include <cstdio>

#include "FuzzSupport.h"
#include "common/SerialLinkModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SerialLinkModelResult result = RunSerialLinkModel(data, size);
    if (!result.ok) {
        for (const std::string& line : result.log) std::fprintf(stderr, "%s\n", line.c_str());
    }
    fuzz::Expect(result.ok, "serial link invariants hold in the model world");
    return 0;
}
