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
#include "SoakMemory.h"
#include "SoakOptions.h"
#include "SoakReportCheck.h"
#include "SoakSink.h"
#include "SoakTraceCapture.h"

enum class SoakKind { Purchase, Return, Reconciliation, SendData };
enum class SoakFault {
    None, WrongLrc, LostAck, LostEot, Nak, Noise, Split, HostRefusing, HostClosing, HostStalling, RouterDisconnect,
    StrayLocalMode, LateLocalMode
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
        bool reconciled = false;  // a reconciliation ended with its result
        std::string stan;         // the result's STAN
    };

    bool RunPhase(bool router, int transactions);
    void RecordDuration(long long ms);
    long long DurationAt(double quantile) const;
    bool OpenSession();
    void CloseSession(int threads, int descriptors);
    void RunTransaction(bool router);
    void SendLateResult();
    bool Command(const Transaction& t);
    void Judge(const Transaction& t);
    bool SyncTerminal(const std::string& steps);
    bool Request(const std::string& request, std::string& reply, int timeoutMs = 70000);
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs, int extraFd = -1);
    void Violation(const std::string& text);
    // Makes violations of what the report check found; `what` names the transaction. Lines
    // the check lets through (a transaction whose outcome is not known, or whose frames the
    // line spoiled past what the LRC sees) are only counted.
    void ReportFindings(const SoakReportCheck::Findings& findings, const std::string& what, bool letThrough);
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
    SoakReportCheck m_report;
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
    SoakMemory m_memory;
    int m_sessions = 0;
    int m_simFailures = 0;
    std::size_t m_noiseBytes = 0;
    int m_slowErrors = 0;
    int m_linesLetThrough = 0;  // report lines of a transaction ended in 2008 or spoiled
    std::size_t m_unseenDamage = 0;  // the terminal's frames spoiled with their LRC right, so far
    int m_spoiledTransactions = 0;
    int m_failedOpens = 0;  // noisy line: open handshakes that ended in an error  // noisy line: transactions that ran into a time-out and reported it
    std::string m_resourceText;
};
