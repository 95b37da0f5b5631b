// koru: drives a payment terminal through the Koru control from the command line, the way
// a cash register does. The main thread parses the command line, changes to -C DIR, and
// runs the session (or the demo) on its own single-threaded apartment.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ApartmentWaiter.h"
#include "Arguments.h"
#include "CommandRunner.h"
#include "Demo.h"
#include "EventOutput.h"
#include "HelpText.h"
#include "JsonLine.h"
#include "LastCommand.h"
#include "SessionInput.h"
#include "CoreDumps.h"
#include "TextForm.h"
#include "SignalPipe.h"
#include "Spinner.h"

namespace {

int PrintVersion(bool json) {
    const std::string control = ControlVersion();
    if (json) {
        std::printf("%s\n", JsonLine().Add("koru", KORU_PROJECT_VERSION).Add("Version", control).Text().c_str());
    } else {
        std::printf("koru %s\ncontrol %s\n", KORU_PROJECT_VERSION, control.empty() ? "(not created)" : control.c_str());
    }
    return control.empty() ? CommandRunner::EXIT_ERROR : CommandRunner::EXIT_OUTCOME;
}

// Without a settings file the control runs on its defaults, which a newcomer rarely
// means: say so before anything starts.
void WarnWithoutSettings() {
    if (::access("koru.ini", F_OK) == 0) return;
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) == nullptr) std::snprintf(folder, sizeof folder, ".");
    std::fprintf(stderr, "koru: no koru.ini in %s: the terminal is looked for on COM1 = /dev/ttyS0\n", folder);
}

}  // namespace

int main(int argc, char** argv) {
    if (!TurnCoreDumpsOff()) std::fprintf(stderr, "koru: core dumps could not be turned off: %s\n", std::strerror(errno));
    std::vector<std::string> words(argv + 1, argv + argc);
    KoruArguments args;
    std::string error;
    if (!ParseArguments(words, args, error)) {
        // The refused word is echoed: it may be a card number typed in the wrong place.
        std::fprintf(stderr, "koru: %s\nTry 'koru --help' for every command and option.\n",
                     MaskCardNumbers(error).c_str());
        return CommandRunner::EXIT_USAGE;
    }
    if (args.help) {
        std::fputs(KORU_HELP_TEXT, stdout);
        return CommandRunner::EXIT_OUTCOME;
    }
    if (!args.directory.empty() && ::chdir(args.directory.c_str()) != 0) {
        std::fprintf(stderr, "koru: cannot change to %s: %s\nTry 'koru --help' for every command and option.\n",
                     args.directory.c_str(), std::strerror(errno));
        return CommandRunner::EXIT_USAGE;
    }
    if (args.version) return PrintVersion(args.json);
    if (args.command == KoruCommand::Last) return RunLast(args, stdout, stderr);
    if (!SignalPipe::Install()) {
        std::fprintf(stderr, "koru: cannot set up signal handling: %s\n", std::strerror(errno));
        return CommandRunner::EXIT_ERROR;
    }
    Spinner spinner(stdout, !args.json && ::isatty(STDOUT_FILENO) == 1);
    EventOutput output(stdout, args.json, &spinner, args.showCardData);
    ApartmentWaiter waiter(&spinner, SignalPipe::ReadDescriptor());
    int exit = CommandRunner::EXIT_ERROR;
    if (args.command == KoruCommand::Demo) {
        exit = RunDemo(args, output, waiter);
    } else {
        WarnWithoutSettings();
        SessionInput input(STDIN_FILENO);
        exit = CommandRunner(args, output, waiter, &input).Run();
    }
    ReportJournalWarning(output);
    return exit;
}
