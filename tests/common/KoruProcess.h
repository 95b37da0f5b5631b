// Runs a program as a child process for the end-to-end tests, collecting its standard
// output and standard error and its exit status, and kills it when it overruns its time.
// Called from the test's thread; the child is always reaped before Run returns.
#pragma once

#include <string>
#include <vector>

struct KoruProcessResult {
    bool started = false;
    bool timedOut = false;   // killed after the time limit
    int exitStatus = -1;     // the exit code; -1 when the child died of a signal
    std::string out;
    std::string err;
    long long elapsedMs = 0;
    std::vector<std::string> OutLines() const;
};

// `program` with `args` (argv[1..]); `timeoutMs` bounds the whole run. When
// `interruptOn` is not empty, the child gets one SIGINT as soon as its standard output
// holds that text. Standard input is the file `inputPath`, or /dev/null when it is empty.
KoruProcessResult RunKoruProcess(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                                 const std::string& interruptOn = "", const std::string& inputPath = "");
