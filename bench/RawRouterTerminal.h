// A terminal behind the router with no logic at all, for the bench's latency figure: it
// answers each message by its first byte ('a' and 'Q' with "[00]" and a result, '[' with
// nothing) and notes the time just before it writes the last byte of each result. One
// thread serves one connection after the other; Stop joins it.
#pragma once

#include <atomic>
#include <thread>

class RawRouterTerminal {
public:
    ~RawRouterTerminal() { Stop(); }
    bool Start();
    void Stop();
    int Port() const { return m_port; }
    // Steady-clock nanoseconds before the last byte of the latest result went out.
    long long LastResultNs() const { return m_lastResultNs.load(); }

private:
    void Serve();
    void Converse(int fd);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_lastResultNs{0};
    std::thread m_thread;
};
