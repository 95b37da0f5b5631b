// koru: drives a payment terminal through the Koru control from the command line, the way
// a cash register does. The main thread parses the command line, changes to -C DIR, and
// runs the session (or the demo) on its own single-threaded apartment.
#include <unistd.h>

#include <cerrno>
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
#include "LastCommand.h"
#include "SignalPipe.h"
#include "Spinner.h"

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    KoruArguments args;
    std::string error;
    if (!ParseArguments(words, args, error)) {
        std::fprintf(stderr, "koru: %s\nTry 'koru --help' for every command and option.\n", error.c_str());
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
    if (args.command == KoruCommand::Last) return RunLast(args, stdout, stderr);
    if (!SignalPipe::Install()) {
        std::fprintf(stderr, "koru: cannot set up signal handling: %s\n", std::strerror(errno));
        return CommandRunner::EXIT_ERROR;
    }
    Spinner spinner(stdout, !args.json && ::isatty(STDOUT_FILENO) == 1);
    EventOutput output(stdout, args.json, &spinner);
    ApartmentWaiter waiter(&spinner, SignalPipe::ReadDescriptor());
    const int exit =
        args.command == KoruCommand::Demo ? RunDemo(args, output, waiter) : CommandRunner(args, output, waiter).Run();
    ReportJournalWarning(output);
    return exit;
}
