// One run of the crash test: COUNT purchases through the koru program, alternating the
// serial and the router link, each against fresh terminal and host simulators in this
// process; the program is killed with SIGKILL at a moment drawn from the seed (before the
// command, during the host exchange, right after the terminal's result, during
// OnLocalMode, or not at all), then `koru last --json` reads the journal in a new process
// and its answer is judged against what the terminal simulator recorded. Single thread
// (besides the simulators' own).
#pragma once

#include <cstdint>
#include <string>

struct CrashOptions {
    int count = 300;
    std::uint64_t seed = 0;
    std::string program;  // the koru program
    bool verbose = false;
};

// Prints the seed, one line per failed check, and the table of counts; 0 when no result
// was lost, none was wrong and no journal line was damaged.
int RunCrashTest(const CrashOptions& options);
