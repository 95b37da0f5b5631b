// koru-soak: a long run of transactions through the control against the simulators,
// with faults injected at random from a printed seed; see SoakRunner.h.
#include <cstdio>
#include <ctime>

#include "SoakOptions.h"
#include "SoakRunner.h"

int main(int argc, char** argv) {
    SoakOptions options;
    std::string error;
    if (!SoakOptions::Parse(argc, argv, options, error)) {
        std::fprintf(stderr, "koru-soak: %s\n%s", error.c_str(), SoakOptions::Usage());
        return 2;
    }
    if (options.help) {
        std::fputs(SoakOptions::Usage(), stdout);
        return 0;
    }
    if (!options.haveSeed) options.seed = static_cast<std::uint32_t>(std::time(nullptr));
    SoakRunner runner(options);
    return runner.Run();
}
