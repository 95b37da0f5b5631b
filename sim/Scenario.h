// A terminal script: rules that say what the terminal does when the cash register
// sends a message starting with a given prefix ("on Q"), plus steps run at start-up.
// Parsed once on the caller's thread, then read by the simulator's script thread.
//
//   # comment
//   on a                      rule for the device attributes message
//   send D 000                a message to the cash register (waits for its "[..]")
//   expect I11|I15 40000      wait for a message starting with one of the prefixes
//   if I15 send A00 AVVIST    run the step only when the last expected message matched
//   host 030 0200{amount}     host request with time-out digits, then expect I11|I15
//   delay 500
//   fault nak 2               see docs/simulators.md for every fault
//   fail TEXT                 record a script failure (tests look for none)
#pragma once

#include <string>
#include <vector>

namespace sim {

struct ScenarioStep {
    std::string verb;       // send, expect, delay, fault, host, fail
    std::string argument;   // the rest of the line
    std::string condition;  // prefix alternatives of "if", empty when unconditional
    int line = 0;
};

struct ScenarioRule {
    std::string trigger;    // message prefix, or "start"
    std::vector<ScenarioStep> steps;
};

class Scenario {
public:
    // False with a message naming the line when the text does not parse.
    static bool Parse(const std::string& text, Scenario& out, std::string& error);
    // Built-in scenarios, see Names().
    static bool Named(const std::string& name, Scenario& out);
    // A built-in name, else a scenario file.
    static bool Load(const std::string& nameOrFile, Scenario& out, std::string& error);
    static std::vector<std::string> Names();
    static std::string NamedText(const std::string& name);

    // The rule whose trigger is the longest prefix of the message, or nullptr.
    const ScenarioRule* RuleFor(const std::string& message) const;
    const ScenarioRule* StartRule() const;

    std::vector<ScenarioRule> rules;
};

// Expands escapes (\xHH, \\, \t) and {FS} in a step's text; other {names} are kept
// for the simulator to fill in.
std::string ExpandEscapes(const std::string& text);

}  // namespace sim
