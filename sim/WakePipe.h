// A pipe whose read end sits in a simulator thread's poll set, so another thread can
// wake it (new work, stop request) without the thread ever polling on a timer.
// Wake() may be called from any thread; Drain() only by the polling thread.
#pragma once

namespace sim {

class WakePipe {
public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool Valid() const { return m_read >= 0 && m_write >= 0; }
    int ReadFd() const { return m_read; }
    void Wake();
    void Drain();

private:
    int m_read = -1;
    int m_write = -1;
};

}  // namespace sim
