// koru-sim: runs the terminal or the host simulator from the command line until
// interrupted, printing where it listens on the first line and then one line per
// thing it sees. The main thread only parses, starts, waits for a signal and stops.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sim/HostSimulator.h"
#include "sim/Scenario.h"
#include "sim/TerminalSimulator.h"

namespace {

const char kHelp[] =
    "Usage:\n"
    "  koru-sim terminal (--serial | --router) [--port N] [--scenario NAME|FILE]\n"
    "                    [--response-timeout MS] [--noise N [--seed S]] [--quiet]\n"
    "      Plays the payment terminal. --serial creates a pseudo-terminal and prints\n"
    "      \"PTY <slave path>\" (use it as [PORTS] COM1=<slave path> in koru.ini);\n"
    "      --router listens on 127.0.0.1 (port N, default a free one) and prints\n"
    "      \"PORT <n>\" (use it as [MSGROUTER] Port). The default scenario is\n"
    "      \"approved\". --noise N (serial only) corrupts one byte in N on the line,\n"
    "      chosen from seed S (default 1), and prints how many on the last line.\n"
    "  koru-sim host [--port N] [--reply TEXT]... [--mode MODE] [--quiet]\n"
    "      Plays the acquirer host on 127.0.0.1 and prints \"PORT <n>\" (use it as\n"
    "      [HOST] HostPort). Each request is answered with the next --reply (the last\n"
    "      repeats; default 0210APPROVED). MODE: reply, refuse, close, stall, oversize.\n"
    "  koru-sim scenarios [NAME]\n"
    "      Lists the named scenarios, or prints the text of one.\n"
    "  koru-sim --help\n"
    "\n"
    "Named scenarios: approved, declined, host-down, reconciliation, busy,\n"
    "nak-recovery, no-answer, silent.\n"
    "Scenario files and faults: see docs/simulators.md.\n"
    "Output lines: '<- ' received, '-> ' sent, '-- ' link event, '!! ' failure.\n"
    "Stops on SIGINT or SIGTERM.\n";

// Returns the exit status so that callers can return it directly: 2 for wrong usage, apart from 1
// for a run that failed.
int Usage(const std::string& why) {
    std::fprintf(stderr, "koru-sim: %s\nTry 'koru-sim --help'.\n", why.c_str());
    return 2;
}

// Echo runs on the simulators' threads and Announce on the main thread; sharing this lock keeps
// their lines whole.
std::mutex g_out;

void Echo(const sim::SimEntry& e) {
    // Indexed by the kind's value, so the order must follow SimEntry::Kind: Received, Sent, Link,
    // Failure. A new kind needs a prefix here.
    static const char* prefix[] = {"<- ", "-> ", "-- ", "!! "};
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("%s%s\n", prefix[static_cast<int>(e.kind)], sim::Printable(e.data).c_str());
    // Output to a pipe is buffered in blocks; without the flush a program reading it would see
    // lines late.
    std::fflush(stdout);
}

void Announce(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Blocks the stop signals in every thread (the simulators' threads inherit the mask),
// so the main thread alone takes them with sigwait.
sigset_t BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// Accepts digits only, so no sign or space, and at most six of them. The largest value is 999999,
// which keeps std::stoi from overflowing. On failure the value is left as it was.
bool ReadNumber(const std::string& text, int& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 6) return false;
    value = std::stoi(text);
    return true;
}

int RunTerminal(const std::vector<std::string>& args) {
    sim::TerminalOptions options;
    bool quiet = false, haveLink = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but stands last fails its test below and ends up as an
        // unexpected argument. A value is taken as it is, even if it looks like an option.
        const bool hasValue = i + 1 < args.size();
        if (a == "--serial" || a == "--router") {
            options.link = a == "--serial" ? sim::TerminalLink::Serial : sim::TerminalLink::Router;
            haveLink = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--port" && hasValue) {
            // The order matters: the number is read first, then its range is checked, since six
            // digits allow up to 999999.
            if (!ReadNumber(args[++i], options.routerPort) || options.routerPort > 65535)
                return Usage("--port needs a number from 0 to 65535");
        } else if (a == "--response-timeout" && hasValue) {
            if (!ReadNumber(args[++i], options.responseTimeoutMs)) return Usage("--response-timeout needs milliseconds");
        } else if (a == "--noise" && hasValue) {
            int oneIn = 0;
            if (!ReadNumber(args[++i], oneIn) || oneIn < 2) return Usage("--noise needs a number from 2");
            options.lineNoiseOneIn = static_cast<unsigned>(oneIn);
        } else if (a == "--seed" && hasValue) {
            int seed = 0;
            if (!ReadNumber(args[++i], seed)) return Usage("--seed needs a number");
            options.lineNoiseSeed = static_cast<std::uint32_t>(seed);
        } else if (a == "--scenario" && hasValue) {
            std::string error;
            if (!sim::Scenario::Load(args[++i], options.scenario, error)) return Usage(error);
            // Keeps the simulator's constructor from replacing the loaded scenario with
            // "approved".
            options.haveScenario = true;
        } else {
            return Usage("unexpected argument '" + a + "'");
        }
    }
    if (!haveLink) return Usage("terminal needs --serial or --router");
    // Checked after the loop because options may come in any order, with --noise before --serial.
    if (options.lineNoiseOneIn != 0 && options.link != sim::TerminalLink::Serial)
        return Usage("--noise needs --serial");
    // Read now, because options is moved into the simulator below.
    const bool noisy = options.lineNoiseOneIn != 0;
    // Must come before Start: threads inherit the mask when they are created, and one created
    // earlier could take the signal and end the process.
    const sigset_t stopSignals = BlockStopSignals();
    sim::TerminalSimulator terminal(std::move(options));
    // Set before Start so that entries added while starting are printed too.
    if (!quiet) terminal.Record().SetEcho(Echo);
    if (!terminal.Start()) {
        std::fprintf(stderr, "koru-sim: the terminal simulator could not start\n");
        return 1;
    }
    // Only the serial link has a slave path, so an empty one means the router link. Both values
    // come from the channel and exist only after Start.
    Announce(terminal.SlavePath().empty() ? "PORT " + std::to_string(terminal.Port())
                                          : "PTY " + terminal.SlavePath());
    int signal = 0;
    // A blocked signal stays pending, so one that arrived during the start is taken here at once
    // and not lost.
    sigwait(&stopSignals, &signal);
    // Counted while the line still runs: the count goes with it.
    const std::size_t corrupted = terminal.LineNoiseCount();
    terminal.Stop();
    if (noisy) Announce("-- line noise: " + std::to_string(corrupted) + " bytes corrupted");
    // The record outlives Stop, and no limit was set, so one failure at any time in the run makes
    // the exit status 1. Scripts can use this as a test result.
    return terminal.Failures().empty() ? 0 : 1;
}

int RunHost(const std::vector<std::string>& args) {
    int port = 0;
    bool quiet = false;
    std::vector<std::string> replies;
    sim::HostMode mode = sim::HostMode::Reply;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--port" && hasValue) {
            if (!ReadNumber(args[++i], port) || port > 65535) return Usage("--port needs a number from 0 to 65535");
        } else if (a == "--reply" && hasValue) {
            // Replies are collected in the order given, with escapes expanded here, so control
            // bytes can be written on the command line.
            replies.push_back(sim::ExpandEscapes(args[++i]));
        } else if (a == "--mode" && hasValue) {
            // The index has already moved on when the message is built, so args[i] names the
            // rejected value and not the option.
            if (!sim::HostSimulator::ParseMode(args[++i], mode)) return Usage("unknown --mode '" + args[i] + "'");
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            return Usage("unexpected argument '" + a + "'");
        }
    }
    const sigset_t stopSignals = BlockStopSignals();
    sim::HostSimulator host(port);
    // Without a --reply the host keeps its own default; an empty list is not passed on.
    if (!replies.empty()) host.SetReplies(replies);
    host.SetMode(mode);
    if (!quiet) host.Record().SetEcho(Echo);
    if (!host.Start()) {
        std::fprintf(stderr, "koru-sim: the host simulator could not listen\n");
        return 1;
    }
    Announce("PORT " + std::to_string(host.Port()));
    int signal = 0;
    sigwait(&stopSignals, &signal);
    host.Stop();
    // Unlike the terminal, the host ends with 0 after a signal whatever its record holds.
    return 0;
}

int ListScenarios(const std::vector<std::string>& args) {
    if (args.empty()) {
        for (const auto& name : sim::Scenario::Names()) std::printf("%s\n", name.c_str());
        return 0;
    }
    const std::string text = sim::Scenario::NamedText(args[0]);
    // An empty text is how an unknown name shows, so it is reported as wrong usage with status 2.
    if (text.empty()) return Usage("no scenario named '" + args[0] + "'");
    std::fputs(text.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("missing command");
    const std::string command = args[0];
    // Removes the command, so that the functions below see only their own options, starting at
    // index 0.
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "terminal") return RunTerminal(args);
    if (command == "host") return RunHost(args);
    if (command == "scenarios") return ListScenarios(args);
    return Usage("unknown command '" + command + "'");
}
