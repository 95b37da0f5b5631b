// A loopback listener whose accept queue is full and never drained, so the system drops
// every further connection request: a connect to its port blocks until the system gives up.
// Tests use it to prove that a blocking connect can still be cut short.
#pragma once

#include <cstdint>
#include <vector>

class LoopbackStallingListener {
public:
    LoopbackStallingListener();
    ~LoopbackStallingListener();
    LoopbackStallingListener(const LoopbackStallingListener&) = delete;
    LoopbackStallingListener& operator=(const LoopbackStallingListener&) = delete;

    std::uint16_t Port() const { return m_port; }
    // False when the queue could not be filled on this system (the test then skips).
    bool Stalled() const { return m_stalled; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    std::uint16_t m_port = 0;
    bool m_stalled = false;
};
