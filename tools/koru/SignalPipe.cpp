/*
 * The signal handler sets an atomic flag and writes one byte to a pipe, which wakes a wait on the
 * read end; Interrupted reads the flag.
 */
#include "SignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_interrupted{false};

void OnStopSignal(int) {
    g_interrupted.store(true);
    const char byte = 1;
    // Nothing can be done about a failed write inside a handler; the flag is set anyway.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

namespace SignalPipe {

bool Install() {
    if (g_pipe[0] >= 0) return true;
    // Made before the handlers are installed, so they have a valid descriptor to write to.
    // Non-blocking, so a full pipe cannot hang the handler.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    return true;
}

int ReadDescriptor() { return g_pipe[0]; }

bool Interrupted() { return g_interrupted.load(); }

}  // namespace SignalPipe
