// A model of the serial link's world for SerialLinkMachine: a model terminal that speaks the
// same frame protocol, a model line in both directions that drops, flips, inserts, duplicates
// and delays bytes, our messages queued at any moment and a close at any moment, all in
// simulated time. Every choice (when things happen, which fault, message bytes) is taken from
// a byte string, so one run is one byte string: the unit test draws it from seeds and shrinks
// a failing one, the fuzz target takes it from libFuzzer. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SerialLinkModelResult {
    bool ok = true;
    std::string violation;          // the first invariant broken, empty when none
    std::vector<std::string> log;   // every event of the run, up to the violation
    // Figures of the run, for the test's sanity checks.
    int terminalMessages = 0;
    int handedOver = 0;
    int ourMessages = 0;
    int acknowledged = 0;
    int givenUp = 0;
    int faults = 0;
};

// Runs one world from the choices in `data`; the run ends once the choices are used up, the
// link has closed and nothing is left to happen.
SerialLinkModelResult RunSerialLinkModel(const std::uint8_t* data, std::size_t size);

// Makes a failing choice string shorter while it still fails (any violation), for a report
// that shows the fewest events.
std::vector<std::uint8_t> ShrinkSerialLinkModel(std::vector<std::uint8_t> failing);
