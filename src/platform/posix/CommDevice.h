// The driver behind one open serial port handle: it owns the terminal device's descriptor,
// keeps the input queue and the comm-event state, and runs a thread that sleeps in poll() on
// the descriptor and a wake-up pipe, moves bytes between the device and the pending reads and
// writes, and completes them when they are done or their time-out passes. The functions of
// SerialPort.h call in from any thread; one lock guards all state, and the thread gives it up
// only while it sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SerialPort.h"

namespace platform {

struct CommDevice {
    using TimePoint = std::chrono::steady_clock::time_point;

    // Takes over an open descriptor; nullptr (descriptor closed) when the driver cannot start.
    static CommDevice* Start(int fd);
    // Stops and joins the thread, aborts what is pending and closes the descriptor.
    void Shutdown();

    bool Setup(DWORD inQueue);
    bool SetState(const DCB& dcb);
    void GetState(DCB& dcb);
    void SetMask(DWORD mask);
    DWORD GetMask();
    void SetTimeouts(const COMMTIMEOUTS& timeouts);
    void GetTimeouts(COMMTIMEOUTS& timeouts);
    bool WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped);
    bool Read(void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped);
    bool Write(const void* buffer, DWORD size, OVERLAPPED* overlapped);
    bool Result(OVERLAPPED* overlapped, DWORD* count, bool wait);
    void Cancel(DWORD threadId);
    void Purge(DWORD flags);
    void ClearErrors(DWORD* errors, COMSTAT* stat);

private:
    struct EventWait {
        bool active = false;
        OVERLAPPED* overlapped = nullptr;
        DWORD* mask = nullptr;
        DWORD thread = 0;
    };
    struct PendingRead {
        bool active = false;
        OVERLAPPED* overlapped = nullptr;
        unsigned char* buffer = nullptr;
        DWORD size = 0;
        DWORD done = 0;
        DWORD thread = 0;
        bool firstBytesEnd = false;  // interval MAXDWORD with a total time-out
        bool hasTotal = false;
        TimePoint totalDeadline{};
        DWORD interval = 0;
        bool hasInterval = false;
        TimePoint intervalDeadline{};
    };
    struct PendingWrite {
        OVERLAPPED* overlapped = nullptr;
        std::vector<unsigned char> bytes;
        std::size_t done = 0;
        DWORD thread = 0;
        bool started = false;
        bool hasDeadline = false;
        TimePoint deadline{};
    };

    CommDevice(int fd, int wakeRead, int wakeWrite);
    void Run();
    void Wake();
    int NextTimeoutLocked(TimePoint now);
    void ReadDeviceLocked(TimePoint now);
    void WriteDeviceLocked(TimePoint now);
    void StartFrontWriteLocked(TimePoint now);
    void CheckTxEmptyLocked(TimePoint now);
    void HangupLocked(TimePoint now);
    bool InputFlowControlled() const;
    void TimersLocked(TimePoint now);
    void RaiseLocked(DWORD events);
    DWORD TakeEventsLocked();
    void ServeReadLocked(TimePoint now);
    void CompleteReadLocked(DWORD status);
    void AbortLocked(bool reads, bool writes, bool waits, bool anyThread, DWORD threadId);
    static void Complete(OVERLAPPED* overlapped, DWORD status, DWORD count);

    const int m_fd;
    bool m_pseudoTerminal = false;
    const int m_wakeRead;
    const int m_wakeWrite;
    std::mutex m_lock;
    std::condition_variable m_stopSignal;
    std::thread m_thread;
    bool m_stop = false;

    DWORD m_inQueueSize = 4096;
    std::deque<unsigned char> m_input;
    DCB m_dcb{};
    COMMTIMEOUTS m_timeouts{};
    DWORD m_mask = 0;
    DWORD m_history = 0;
    // Received bytes and event characters not yet reported by a completed wait.
    std::size_t m_charArrivals = 0;
    std::size_t m_flagArrivals = 0;
    DWORD m_errors = 0;

    EventWait m_wait;
    PendingRead m_read;
    std::deque<PendingWrite> m_writes;

    bool m_txCheckDue = false;
    TimePoint m_txCheckAt{};
    bool m_hungUp = false;
    bool m_hangupReported = false;
    TimePoint m_retryAt{};
};

}  // namespace platform
