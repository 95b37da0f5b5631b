// The simulators of the soak run in a child process, so that their records, threads and
// descriptors are not counted against the component; their records keep the latest
// entries only, so the child's memory does not grow with the run either. The parent talks to the child over a socket pair, one request line and one
// reply line at a time; the child's loop runs the terminal and host simulators.
// Start must be called before the parent starts any thread (it forks).
#pragma once

#include <string>
#include <sys/types.h>

class SimulatorProcess {
public:
    SimulatorProcess() = default;
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    bool Start();
    // Asks the child to stop and waits for it; its exit status (0 when all went well).
    int Stop();

    // The child's process id, for a look at its memory.
    pid_t Pid() const { return m_child; }
    // The descriptor the reply arrives on, for a caller that waits in its own poll loop.
    int Descriptor() const { return m_fd; }
    // Writes one request line.
    bool Send(const std::string& request);
    // Reads the reply line once it is there; false when the child is gone.
    bool TakeReply(std::string& reply);
    // Whether a whole reply line has arrived.
    bool ReplyReady();

private:
    static void Serve(int fd);

    int m_fd = -1;
    pid_t m_child = -1;
    std::string m_input;
};
