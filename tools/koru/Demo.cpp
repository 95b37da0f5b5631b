/*
 * Runs a purchase against two simulators inside this process. The order matters: both simulators
 * must be running before the settings are written, because the pseudo-terminal path and the host
 * port are known only then, and the working folder must change before the runner creates the
 * control that reads koru.ini. The simulators are stopped after the runner has returned, and the
 * trace log is looked up last.
 */
#include "Demo.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "CommandRunner.h"
#include "sim/HostSimulator.h"
#include "sim/TerminalSimulator.h"

namespace {

bool MakeTempFolder(std::string& folder) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so both cases fall back to /tmp. mkdtemp overwrites the six
    // X characters in this buffer, which is why the string itself becomes the folder path.
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/koru-demo-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    folder = pattern;
    return true;
}

// The day's trace log that the control opened in `folder`, or "" when there is none.
std::string FindTraceLog(const std::string& folder) {
    std::string found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // The prefix and suffix take 8 characters together, so a longer name is required:
            // "koru.log" is passed over and "koru1.log" is taken. With several matches the last
            // one in directory order wins.
            if (name.size() > 8 && name.compare(0, 4, "koru") == 0 && name.compare(name.size() - 4, 4, ".log") == 0) {
                found = folder + "/" + name;
            }
        }
        ::closedir(dir);
    }
    return found;
}

}  // namespace

std::string DemoSettings(const std::string& folder, const std::string& ptyPath, int hostPort) {
    return "; written by koru demo\n"
           "[KORU]\n"
           "LogFilePath=" + folder + "\n"
           "LogFilePrefix=koru\n"
           "TraceLevel=4\n"
           "ReconcilliationReportFile=" + folder + "/reconciliation.txt\n"
           "JournalFile=" + folder + "/journal.log\n"
           "[PORTS]\n"
           "COM1=" + ptyPath + "\n"
           "[TERMINAL]\n"
           "ComPort=1\n"
           "BaudRate=9600\n"
           "[MSGROUTER]\n"
           "MsgRouterOn=0\n"
           "[DEVICEATTRIBUTES]\n"
           "Type=KORU DEMO\n"
           "PrinterWidth=40\n"
           "DisplayWidth=20\n"
           "CutterSupport=0\n"
           "IndicateEotTransaction=0\n"
           "[HOST]\n"
           "HostIpAddress=127.0.0.1\n"
           "HostPort=" + std::to_string(hostPort) + "\n";
}

int RunDemo(const KoruArguments& args, EventOutput& output, ApartmentWaiter& waiter) {
    std::string folder;
    if (!MakeTempFolder(folder)) {
        std::fprintf(stderr, "koru demo: cannot make a temporary folder: %s\n", std::strerror(errno));
        return CommandRunner::EXIT_ERROR;
    }
    sim::HostSimulator host;
    if (!host.Start()) {
        std::fprintf(stderr, "koru demo: the host simulator could not listen on 127.0.0.1\n");
        return CommandRunner::EXIT_ERROR;
    }
    sim::TerminalOptions options;
    options.link = sim::TerminalLink::Serial;
    sim::TerminalSimulator terminal(std::move(options));
    if (!terminal.Start()) {
        std::fprintf(stderr, "koru demo: the terminal simulator could not make a pseudo-terminal\n");
        host.Stop();
        return CommandRunner::EXIT_ERROR;
    }
    const std::string settings = folder + "/koru.ini";
    {
        // The inner scope closes the stream, which puts the settings on disk before the control
        // reads them.
        std::ofstream file(settings);
        file << DemoSettings(folder, terminal.SlavePath(), host.Port());
    }
    // Stays at the error status when the folder cannot be entered, since the runner is then never
    // started.
    int exit = CommandRunner::EXIT_ERROR;
    if (::chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "koru demo: cannot change to %s: %s\n", folder.c_str(), std::strerror(errno));
    } else {
        output.Note("terminal simulator on " + terminal.SlavePath() + " (serial), host simulator on 127.0.0.1:" +
                    std::to_string(host.Port()));
        output.Note("settings " + settings);
        // The runner holds its arguments by reference, so this copy has to outlive it; the
        // temporary runner below is gone at the end of its statement.
        KoruArguments purchase = args;
        purchase.command = KoruCommand::Purchase;
        exit = CommandRunner(purchase, output, waiter).Run();
    }
    terminal.Stop();
    host.Stop();
    const std::string log = FindTraceLog(folder);
    output.Note(log.empty() ? "no trace log was written in " + folder : "trace log " + log);
    return exit;
}
