// Runs the soak on the main thread, which is the cash register's thread: it creates the
// control by ProgID, opens sessions over the serial and the router link against the
// simulator process, drives purchases, returns, reconciliations and send data with faults
// chosen from the seed, pumps the apartment while it waits, checks every outcome and the
// process's resources, and prints the summary table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "SimulatorProcess.h"
#include "SoakOptions.h"
#include "SoakSink.h"
#include "SoakTraceCapture.h"

enum class SoakKind { Purchase, Return, Reconciliation, SendData };
enum class SoakFault {
    None, WrongLrc, LostAck, LostEot, Nak, Noise, Split, HostRefusing, HostClosing, HostStalling, RouterDisconnect
};
enum class SoakOutcome { Approved, Declined, Error, Refused, NoResult };

class SoakRunner {
public:
    explicit SoakRunner(const SoakOptions& options);
    // The process exit status: 0 when no check failed, 1 on a violation, 2 when the run
    // could not be set up.
    int Run();

private:
    struct Transaction {
        SoakKind kind = SoakKind::Purchase;
        SoakFault fault = SoakFault::None;
        bool router = false;
        bool accepted = false;
        long long startMs = 0;
        long long durationMs = 0;
    };

    // The least-squares line through (transaction, resident bytes) of one link's second
    // half: its slope is the growth per transaction, steps of single pages averaged out.
    // Sums only, so sampling after every transaction takes no memory of its own.
    struct MemoryFit {
        long long samples = 0;
        int first = 0;
        int last = 0;
        double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
        void Add(int transaction, std::size_t bytes);
        double BytesPerTransaction() const;
    };

    bool RunPhase(bool router, int transactions);
    void SampleMemory(bool router, int phaseDone, int phaseTransactions);
    void JudgeMemory(const char* link, const MemoryFit& fit);
    void RecordDuration(long long ms);
    long long DurationAt(double quantile) const;
    bool OpenSession();
    void CloseSession(int threads, int descriptors);
    void RunTransaction(bool router);
    bool Command(const Transaction& t);
    void Judge(const Transaction& t);
    bool SyncTerminal(const std::string& steps);
    bool Request(const std::string& request, std::string& reply, int timeoutMs = 70000);
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs, int extraFd = -1);
    void Violation(const std::string& text);
    // Checks the report lines written since the last check against the session's expected ones.
    void CheckReport(const std::string& path, const std::vector<std::string>& expected);
    SoakFault ChooseFault(SoakKind kind, bool router);
    void PrintSummary(long long elapsedMs);
    bool WriteSettings(bool router, const std::string& endpoint, const std::string& reportFile);

    SoakOptions m_options;
    std::mt19937 m_random;
    SimulatorProcess m_sim;
    SoakSink m_sink;
    IKoruCtrl* m_control = nullptr;
    int m_hostPort = 0;
    std::string m_folder;

    SoakTraceCapture m_trace;  // the lines of the transaction under way, shown with its violations
    bool m_havePending = false;
    Transaction m_pending;  // the last transaction, judged once the next one is about to start
    std::vector<std::string> m_expectedLines;  // report lines of the session's reconciliations
    long long m_reportOffset = 0;              // where the report file's unchecked lines start
    int m_done = 0;
    int m_amount = 100;

    std::map<SoakKind, int> m_kinds;
    std::map<SoakFault, int> m_faults;
    std::map<SoakFault, std::map<SoakOutcome, int>> m_outcomes;
    std::map<long, int> m_errorCodes;
    // Transaction times as a histogram of 1 ms buckets, the last one holding every longer
    // time: its size is fixed, so the soak's own records do not grow with the run.
    std::vector<std::uint32_t> m_durationCounts;
    long long m_durationSamples = 0;
    long long m_durationMax = 0;
    std::vector<std::string> m_violations;
    int m_violationCount = 0;
    MemoryFit m_memory[2];  // serial link, router link
    int m_reportLinesExpected = 0;
    int m_reportLinesFound = 0;
    int m_reportLinesMissing = 0;
    int m_reportLinesDuplicated = 0;
    int m_reportLinesOther = 0;
    int m_sessions = 0;
    int m_simFailures = 0;
    std::size_t m_noiseBytes = 0;
    int m_slowErrors = 0;  // noisy line: transactions that ran into a time-out and reported it
    std::string m_resourceText;
};
