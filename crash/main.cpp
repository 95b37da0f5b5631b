// koru-crash [--count N] [--seed S] [--verbose]: the crash test of the transaction journal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CrashRun.h"

int main(int argc, char** argv) {
    CrashOptions options;
    options.program = KORU_PROGRAM;
    // The clock's tick count varies the default seed from run to run; --seed repeats a run.
    options.seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A value option needs an argument after it, so a trailing "--count" falls through to the
        // usage text and exit code 2.
        if (a == "--count" && i + 1 < argc) {
            options.count = std::atoi(argv[++i]);
        } else if (a == "--seed" && i + 1 < argc) {
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--verbose") {
            options.verbose = true;
        } else {
            std::fprintf(stderr, "usage: koru-crash [--count N] [--seed S] [--verbose]\n");
            return 2;
        }
    }
    // atoi returns 0 for text without a number, so "--count abc", like zero or a negative count,
    // becomes one purchase.
    if (options.count < 1) options.count = 1;
    return RunCrashTest(options);
}
