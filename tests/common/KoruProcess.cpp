/*
 * Spawns the program with its standard output and error on two pipes and gathers both in one poll
 * loop, so a child that fills one pipe while the other is idle does not block. The loop ends when
 * both streams have closed, the deadline passes or poll fails, and the child is reaped after that.
 * A result with `started` false means that the pipes or the spawn failed, so there is no child to
 * wait for.
 */
#include "common/KoruProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

// A newline ends a line rather than separating two: "a\n\nb\n" gives "a", "" and "b", with no
// empty entry after the last newline. A final piece without a newline still counts as a line.
std::vector<std::string> KoruProcessResult::OutLines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

KoruProcessResult RunKoruProcess(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                                 const std::string& interruptOn, const std::string& inputPath) {
    KoruProcessResult result;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.empty() ? "/dev/null" : inputPath.c_str(),
                                     O_RDONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's copies of the write ends are closed right after the spawn: while one stays
    // open, the read ends never report the end of the stream and the loop below would run until
    // the deadline.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    result.started = true;
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool interrupted = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // The end of a pipe can show as POLLHUP without POLLIN, so all three flags lead to a
            // read; the stream is closed once that read returns 0 or fails, after the buffered
            // output has been taken.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
                // Searches everything collected so far, not just the last chunk, so a text split
                // between two reads is still found.
                if (!interrupted && !interruptOn.empty() && result.out.find(interruptOn) != std::string::npos) {
                    ::kill(pid, SIGINT);
                    interrupted = true;
                }
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips a negative descriptor, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}
