// The soak's command line: how many transactions, the seed of the fault choice, the trace
// level of the component, and whether to keep the working folder. Parsed once in main.
#pragma once

#include <cstdint>
#include <string>

struct SoakOptions {
    int count = 1000;
    std::uint32_t seed = 0;
    bool haveSeed = false;
    int traceLevel = 3;
    bool keep = false;
    // Noisy-line mode: every transaction on the serial link, no injected faults, and one
    // byte in this many corrupted on the line; 0 for the normal soak.
    int noiseOneIn = 0;
    bool help = false;

    // False with a message when an argument is unknown or out of range.
    static bool Parse(int argc, char** argv, SoakOptions& out, std::string& error);
    static const char* Usage();
};
