/*
 * Turns the command line into a SoakOptions, with strict number parsing. Parse walks the arguments
 * once and stops at the first bad one, leaving a message in error; options already read stay set
 * in out, so out is of use only after a true return.
 */
#include "SoakOptions.h"

#include <cstdlib>

namespace {

// Accepts the text only if all of it is one decimal number within the range. Empty text leaves end
// at the start, "12x" leaves it before the x, and a number too large for long long is clamped by
// strtoll and then fails the range check.
bool ReadNumber(const char* text, long long low, long long high, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

bool SoakOptions::Parse(int argc, char** argv, SoakOptions& out, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last matches no branch below and is reported as
        // an unknown argument.
        const bool hasValue = i + 1 < argc;
        long long value = 0;
        if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--keep") {
            out.keep = true;
        } else if (a == "--count" && hasValue) {
            // The comma expression stores the message and returns false. The upper bound also
            // keeps the value within an int for the cast that follows.
            if (!ReadNumber(argv[++i], 1, 10000000, value)) return error = "--count needs a number from 1", false;
            out.count = static_cast<int>(value);
        } else if (a == "--seed" && hasValue) {
            if (!ReadNumber(argv[++i], 0, 4294967295LL, value)) return error = "--seed needs a number from 0 to 2^32-1", false;
            out.seed = static_cast<std::uint32_t>(value);
            // 0 is a valid seed, so a separate flag tells a given seed from none.
            out.haveSeed = true;
        } else if (a == "--noise" && hasValue) {
            // 0 means the normal soak, so it cannot be asked for here.
            if (!ReadNumber(argv[++i], 2, 100000000, value)) return error = "--noise needs a number from 2", false;
            out.noiseOneIn = static_cast<int>(value);
        } else if (a == "--trace-level" && hasValue) {
            if (!ReadNumber(argv[++i], 0, 4, value)) return error = "--trace-level needs 0 to 4", false;
            out.traceLevel = static_cast<int>(value);
        } else {
            error = "unknown argument '" + a + "'";
            return false;
        }
    }
    return true;
}

const char* SoakOptions::Usage() {
    return "usage: koru-soak [--count N] [--seed S] [--noise N] [--trace-level 0-4] [--keep]\n"
           "  Runs N transactions (default 1000; half on the serial link, half on the router\n"
           "  link) through the control against the simulators, with faults chosen at random\n"
           "  from the seed (default: from the clock; printed either way). Exits 1 on any\n"
           "  violation, 2 on a usage or set-up error. --trace-level sets the component's\n"
           "  trace (default 3); a violation is shown with the transaction's trace lines,\n"
           "  which begin with the level-1 line 'koru-soak: transaction N of M: ...'.\n"
           "  --keep leaves the working folder, whose day file has every line.\n"
           "  --noise N: the noisy line instead: every transaction on the serial link, no\n"
           "  injected faults, and the terminal simulator corrupts one byte in N on the line\n"
           "  (bits flipped, bytes dropped, random bytes between frames); each transaction\n"
           "  must end with the terminal's result or an OnError with its code, exactly once.\n";
}
