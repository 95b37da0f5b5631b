#include "SimulatorProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>

#include "SoakScript.h"
#include "sim/FdIo.h"
#include "sim/HostSimulator.h"
#include "sim/TerminalSimulator.h"

namespace {

// The simulators' records keep the latest entries only: a long run's would grow with every
// message. Far more than the longest transaction's entries, which the arm step waits in.
constexpr std::size_t kRecordLimit = 5000;

// Bytes after the newline stay in buffer for the next call, so one buffer must stay with one
// descriptor. False means end of stream or a read error; an unfinished line is then not handed
// out.
bool ReadLine(int fd, std::string& buffer, std::string& line) {
    for (;;) {
        const std::size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Requests, one per line:
//   host                      -> ok <port>
//   terminal serial|router    -> ok <pty path or port>   (replaces the running terminal)
//   terminal serial noise N S -> the same, with one byte in N corrupted, seed S
//   noise                     -> ok <bytes corrupted so far>
//   stan                      -> ok <the STAN of the terminal's latest transaction>
//   unseen                    -> ok <frames the noise spoiled with their LRC still right, either way>
//   arm STEP;STEP...          -> ok | fail               (waits until the script thread ran them)
//   hostmode reply|refuse|close|stall -> ok
//   failures                  -> ok <count> <first failure>
//   quit                      (no reply; the child ends)
std::string Handle(const std::string& request, sim::HostSimulator& host,
                   std::unique_ptr<sim::TerminalSimulator>& terminal) {
    std::istringstream in(request);
    std::string verb;
    in >> verb;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (verb == "host") return "ok " + std::to_string(host.Port());
    if (verb == "terminal") {
        if (terminal) terminal->Stop();
        terminal.reset();
        sim::TerminalOptions options;
        const bool router = rest == "router";
        std::istringstream words(rest);
        std::string link, noise;
        words >> link >> noise;
        if (noise == "noise") words >> options.lineNoiseOneIn >> options.lineNoiseSeed;
        options.link = router ? sim::TerminalLink::Router : sim::TerminalLink::Serial;
        std::string error;
        if (!sim::Scenario::Parse(SoakScript::Text(router), options.scenario, error)) return "fail " + error;
        options.haveScenario = true;
        terminal = std::make_unique<sim::TerminalSimulator>(std::move(options));
        terminal->Record().SetLimit(kRecordLimit);
        if (!terminal->Start()) return "fail terminal did not start";
        return "ok " + (router ? std::to_string(terminal->Port()) : terminal->SlavePath());
    }
    if (verb == "arm") {
        if (!terminal) return "fail no terminal";
        std::string steps;
        std::size_t faults = 0;
        std::istringstream list(rest);
        for (std::string step; std::getline(list, step, ';');) {
            if (step.empty()) continue;
            steps += step + "\n";
            if (step.rfind("fault ", 0) == 0) ++faults;
        }
        const std::size_t mark = terminal->Record().Mark();
        terminal->Inject(steps);
        // The script thread runs injected steps once the rule under way has ended.
        const bool ran = terminal->Record().WaitFor(sim::SimEntry::Kind::Link, "fault ", 60000, faults, mark);
        return ran ? "ok" : "fail the terminal's script thread did not run the steps";
    }
    if (verb == "hostmode") {
        sim::HostMode mode;
        if (!sim::HostSimulator::ParseMode(rest, mode)) return "fail unknown mode";
        host.SetMode(mode);
        return "ok";
    }
    if (verb == "unseen") return "ok " + std::to_string(terminal ? terminal->UnseenDamageCount() : 0);
    if (verb == "stan") return terminal ? "ok " + terminal->Stan() : "fail no terminal";
    if (verb == "noise") return "ok " + std::to_string(terminal ? terminal->LineNoiseCount() : 0);
    if (verb == "failures") {
        if (!terminal) return "ok 0";
        const auto failures = terminal->Failures();
        return "ok " + std::to_string(terminal->Record().Total(sim::SimEntry::Kind::Failure)) +
               (failures.empty() ? "" : " " + failures.front());
    }
    return "fail unknown request";
}

}  // namespace

SimulatorProcess::~SimulatorProcess() { Stop(); }

// Must be followed by Stop, or the destructor, to reap the child. A failed fork leaves m_child
// negative, which Stop takes as nothing to do.
bool SimulatorProcess::Start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    m_child = ::fork();
    if (m_child < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    if (m_child == 0) {
        ::close(pair[0]);
        // The child never returns into the caller's code: _exit ends it without running the exit
        // handlers and static destructors inherited from the parent.
        Serve(pair[1]);
        ::_exit(0);
    }
    ::close(pair[1]);
    // The parent has just closed its copy of the child's end; with that copy open, the death of
    // the child would not show as end of stream here.
    m_fd = pair[0];
    return true;
}

void SimulatorProcess::Serve(int fd) {
    // The parent's end of a broken pipe must not kill the child before it cleans up.
    ::signal(SIGPIPE, SIG_IGN);
    sim::HostSimulator host;
    host.Record().SetLimit(kRecordLimit);
    if (!host.Start()) return;
    std::unique_ptr<sim::TerminalSimulator> terminal;
    std::string buffer, line;
    while (ReadLine(fd, buffer, line)) {
        if (line == "quit") break;
        const std::string reply = Handle(line, host, terminal) + "\n";
        if (!sim::FdIo::WriteAll(fd, reply)) break;
    }
    if (terminal) terminal->Stop();
    host.Stop();
    ::close(fd);
}

// A repeated call returns 0 at once because m_child is reset below; that is what lets the
// destructor call it after an explicit Stop.
int SimulatorProcess::Stop() {
    if (m_child <= 0) return 0;
    Send("quit");
    // Closing comes before the wait: if "quit" could not be written, the child still sees end of
    // stream and waitpid does not wait on a child that is itself waiting.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    int status = 0;
    while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
    }
    m_child = -1;
    // A child ended by a signal has no exit status and is reported as 128, so it cannot pass for
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool SimulatorProcess::Send(const std::string& request) {
    return m_fd >= 0 && sim::FdIo::WriteAll(m_fd, request + "\n");
}

bool SimulatorProcess::ReplyReady() {
    if (m_input.find('\n') != std::string::npos) return true;
    pollfd p{m_fd, POLLIN, 0};
    // A zero time-out makes this a mere look. An interrupted poll also counts as not ready, and
    // the caller asks again.
    if (::poll(&p, 1, 0) <= 0) return false;
    char chunk[512];
    const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n <= 0) return true;  // gone: TakeReply reports it
    m_input.append(chunk, static_cast<std::size_t>(n));
    return m_input.find('\n') != std::string::npos;
}

// Shares m_input with ReplyReady, so a line already collected there is returned without reading;
// called earlier, it blocks until the line is complete.
bool SimulatorProcess::TakeReply(std::string& reply) { return ReadLine(m_fd, m_input, reply); }
