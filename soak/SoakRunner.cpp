/*
 * Drives the control through randomly chosen transactions and faults, first on the serial link and
 * then on the router link, and records each departure from the expected outcome as a violation.
 * Run prepares the folder, the simulator process and the apartment; RunPhase creates the control
 * for one link and works in sessions of open, transactions and close. A transaction is judged only
 * after the terminal has run the next armed steps, so until then it stays pending and its events
 * must stay in the sink. Waiting for events or simulator replies goes through PumpUntil, which
 * keeps COM messages flowing on this thread. PrintSummary can still add violations, so the exit
 * status is decided after it.
 */
#include "SoakRunner.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ProcessStats.h"
#include "SoakScript.h"
#include "control/Registration.h"
#include "platform/com/Apartment.h"
#include "platform/com/BstrText.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/PumpDescriptor.h"

using namespace platform;

namespace {

constexpr int kSessionLength = 100;   // transactions between an Open and its Close
constexpr int kResultWaitMs = 75000;  // beyond the controller's own 65000 ms time-out
constexpr int kSlowMs = 15000;        // no fault of the soak needs this long
constexpr std::size_t kDurationBuckets = 20001;  // 0 to 20000 ms, the last bucket and beyond
constexpr std::size_t kViolationsShown = 25;
constexpr int kOpenAttempts = 5;  // on the noisy line, opens that fail with an error before it counts
// The error of a terminal fallen silent ("BRUDD MED TERMINALEN"): the connection broke, and
// what the terminal made of the transaction is not known.
constexpr long kTerminalSilent = 2008;
// How long a late result may take to reach the till, were it (wrongly) delivered.
constexpr int kLateResultWaitMs = 300;

// Taken from the steady clock, so a change of the system time during a long run distorts neither
// durations nor deadlines.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* KindName(SoakKind kind) {
    switch (kind) {
    case SoakKind::Purchase: return "purchase";
    case SoakKind::Return: return "return";
    case SoakKind::Reconciliation: return "reconciliation";
    case SoakKind::SendData: return "send data";
    }
    return "?";
}

const char* FaultName(SoakFault fault) {
    switch (fault) {
    case SoakFault::None: return "none";
    case SoakFault::WrongLrc: return "wrong LRC";
    case SoakFault::LostAck: return "lost ACK";
    case SoakFault::LostEot: return "lost EOT";
    case SoakFault::Nak: return "NAK";
    case SoakFault::Noise: return "noise";
    case SoakFault::Split: return "split message";
    case SoakFault::HostRefusing: return "host refusing";
    case SoakFault::HostClosing: return "host closing";
    case SoakFault::HostStalling: return "host stalling";
    case SoakFault::RouterDisconnect: return "router disconnect";
    case SoakFault::StrayLocalMode: return "stray local mode";
    case SoakFault::LateLocalMode: return "late local mode";
    }
    return "?";
}

const char* OutcomeName(SoakOutcome outcome) {
    switch (outcome) {
    case SoakOutcome::Approved: return "approved";
    case SoakOutcome::Declined: return "declined";
    case SoakOutcome::Error: return "error";
    case SoakOutcome::Refused: return "refused";
    case SoakOutcome::NoResult: return "no result";
    }
    return "?";
}

bool IsPayment(SoakKind kind) { return kind == SoakKind::Purchase || kind == SoakKind::Return; }

// What the terminal's script makes of each fault: the line faults are absorbed by the
// protocol, a failing host declines the payment, a broken router connection is an error.
SoakOutcome Expected(const SoakKind kind, const SoakFault fault, bool router) {
    // ChooseFault gives the other kinds only line faults and split messages, which the protocol
    // has to absorb, so they are expected to succeed whatever the fault.
    if (!IsPayment(kind)) return SoakOutcome::Approved;
    switch (fault) {
    case SoakFault::HostRefusing:
    case SoakFault::HostClosing:
    case SoakFault::HostStalling:
        return SoakOutcome::Declined;
    case SoakFault::Noise:
        return router ? SoakOutcome::Error : SoakOutcome::Approved;
    default:
        return SoakOutcome::Approved;
    }
}

// The steps armed in the terminal before the command; each ends with a fault line, so the
// simulator process can tell when its script thread has run them.
std::string ArmSteps(SoakFault fault, bool router) {
    // The leading step gives the arm request a fault line to wait for even when no fault is
    // wanted. For a wrong LRC the result is "fault none;fault wrong-lrc 1", and the simulator
    // process waits for two fault entries.
    std::string steps = "fault none";
    switch (fault) {
    case SoakFault::WrongLrc: steps += ";fault wrong-lrc 1"; break;
    case SoakFault::LostAck: steps += ";fault no-ack 1"; break;
    case SoakFault::LostEot: steps += ";fault no-eot 1"; break;
    case SoakFault::Nak: steps += ";fault nak 1"; break;
    // Within the receiver's patience: 250 ms between reads on the serial line, 100 ms
    // between bytes on the router link.
    case SoakFault::Split: steps += router ? ";fault split 50" : ";fault split 150"; break;
    // The remaining faults are not armed here: HostMode switches the host, Command picks an
    // operator id, and SendLateResult sends its own steps.
    default: break;
    }
    return steps;
}

const char* HostMode(SoakFault fault) {
    switch (fault) {
    case SoakFault::HostRefusing: return "refuse";
    case SoakFault::HostClosing: return "close";
    case SoakFault::HostStalling: return "stall";
    // Null tells RunTransaction to leave the host in its replying mode.
    default: return nullptr;
    }
}

// The caller owns the string inside and has to release it with VariantClear, as Command does.
VARIANT Text(const std::string& text) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = Utf8ToBstr(text.c_str());
    return value;
}

// The getter hands over ownership of the BSTR, so it is freed here once converted. A getter that
// sets nothing leaves null, which gives an empty text; SysFreeString accepts null.
std::string TextProperty(IKoruCtrl* control, HRESULT (IKoruCtrl::*getter)(BSTR*)) {
    BSTR value = nullptr;
    (control->*getter)(&value);
    std::string text = value != nullptr ? BstrToUtf8(value) : std::string();
    SysFreeString(value);
    return text;
}

}  // namespace

// The duration buckets are allocated once, at full size, so that recording a time adds nothing to
// the heap figures the run is judged by.
SoakRunner::SoakRunner(const SoakOptions& options)
    : m_options(options), m_random(options.seed), m_durationCounts(kDurationBuckets, 0) {}

void SoakRunner::RecordDuration(long long ms) {
    // Times outside the range land in the end buckets: 25000 ms is counted in bucket 20000, and
    // only m_durationMax keeps its true value.
    const std::size_t bucket = ms < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(ms), kDurationBuckets - 1);
    ++m_durationCounts[bucket];
    ++m_durationSamples;
    m_durationMax = std::max(m_durationMax, ms);
}

// Walks the buckets until more samples than the rank have been passed. With 1000 samples and a
// quantile of 0.99 the rank is 989, so the result is the 990th shortest time. The last bucket
// mixes all the long times, so the longest one is returned for it.
long long SoakRunner::DurationAt(double quantile) const {
    if (m_durationSamples == 0) return 0;
    const auto rank = static_cast<long long>(quantile * static_cast<double>(m_durationSamples - 1));
    long long seen = 0;
    for (std::size_t bucket = 0; bucket < m_durationCounts.size(); ++bucket) {
        seen += m_durationCounts[bucket];
        if (seen > rank) return bucket + 1 < kDurationBuckets ? static_cast<long long>(bucket) : m_durationMax;
    }
    return m_durationMax;
}

// Pumps, tests, and only then looks at the clock, so events that arrived just before the deadline
// still count, and a time-out of 0 still gets one test. The condition runs after each round of
// pumping and may be called many times.
bool SoakRunner::PumpUntil(const std::function<bool()>& done, int timeoutMs, int extraFd) {
    const long long end = NowMs() + timeoutMs;
    for (;;) {
        PumpMessages(0);
        if (done()) return true;
        const long long left = end - NowMs();
        if (left <= 0) return false;
        // Sleeps until the apartment has a message or the extra descriptor has input, but for a
        // second at most, so the condition is tested again even when neither wakes it. Without an
        // extra descriptor only the first entry is passed to poll.
        pollfd fds[2] = {{GetApartmentPumpDescriptor(), POLLIN, 0}, {extraFd, POLLIN, 0}};
        ::poll(fds, extraFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
}

// Sends one line and waits for its one reply. Both a missing answer and one that does not begin
// with "ok" are recorded as violations here, so callers need only decide whether to go on. A good
// reply such as "ok 40123" is returned whole; callers skip its first three characters.
bool SoakRunner::Request(const std::string& request, std::string& reply, int timeoutMs) {
    // The apartment keeps pumping while the simulator works: the controller may be
    // waiting for an event handler meanwhile.
    if (!m_sim.Send(request) ||
        !PumpUntil([this] { return m_sim.ReplyReady(); }, timeoutMs, m_sim.Descriptor()) || !m_sim.TakeReply(reply)) {
        Violation("simulator process gave no answer to '" + request + "'");
        return false;
    }
    if (reply.rfind("ok", 0) != 0) {
        Violation("simulator: '" + request + "': " + reply);
        return false;
    }
    return true;
}

bool SoakRunner::SyncTerminal(const std::string& steps) {
    std::string reply;
    return Request("arm " + steps, reply);
}

void SoakRunner::Violation(const std::string& text) {
    // The count goes on after the stored texts reach their limit, so the verdict stays right while
    // a run full of violations neither floods the output nor grows the list.
    ++m_violationCount;
    if (m_violations.size() < kViolationsShown) {
        // m_done is the number of the transaction being judged, since Judge runs before the next
        // one is counted.
        m_violations.push_back("tx " + std::to_string(m_done) + ": " + text);
        std::fprintf(stderr, "koru-soak: VIOLATION tx %d: %s\n", m_done, text.c_str());
    }
}

// Rewrites the settings for one link, and so has to run before that link's control is created. The
// endpoint is whatever the terminal request returned: a port for the router link, a pty path that
// stands in for COM1 on the serial one.
bool SoakRunner::WriteSettings(bool router, const std::string& endpoint, const std::string& reportFile) {
    std::ofstream ini(m_folder + "/koru.ini", std::ios::trunc);
    ini << "[KORU]\nLogFilePath=" << m_folder << "\nLogFilePrefix=koru\nTraceLevel=" << m_options.traceLevel
        << "\nReconcilliationReportFile=" << reportFile << "\n";
    if (router) {
        ini << "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" << endpoint << "\n";
    } else {
        ini << "[MSGROUTER]\nMsgRouterOn=0\n[TERMINAL]\nComPort=1\nBaudRate=9600\n[PORTS]\nCOM1=" << endpoint << "\n";
    }
    ini << "[DEVICEATTRIBUTES]\nType=SOAK\nPrinterWidth=40\nDisplayWidth=20\nCutterSupport=1\n"
           "IndicateEotTransaction=0\n"
           "[HOST]\nHostIpAddress=127.0.0.1\nHostPort=" << m_hostPort << "\n";
    return static_cast<bool>(ini);
}

int SoakRunner::Run() {
    char pattern[] = "/tmp/koru-soak-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return std::fprintf(stderr, "koru-soak: no working folder\n"), 2;
    m_folder = pattern;
    // Before any thread exists: the simulator process is a fork of this one.
    if (!m_sim.Start()) return std::fprintf(stderr, "koru-soak: the simulator process did not start\n"), 2;
    m_memory.SetSimulator(m_sim.Pid());
    if (::chdir(m_folder.c_str()) != 0) return 2;
    std::printf("koru-soak: seed %u, %d transactions, working folder %s\n", m_options.seed, m_options.count,
                m_folder.c_str());
    // Flushed at once, so the seed is known even if the run is cut short.
    std::fflush(stdout);

    const long long started = NowMs();
    bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    std::string reply;
    // Stays 2, the set-up error, unless both phases run to their end.
    int status = 2;
    if (apartment && SUCCEEDED(DllRegisterServer()) && Request("host", reply)) {
        m_hostPort = std::atoi(reply.c_str() + 3);
        // An odd count gives the router link the extra transaction: 7 become 3 and 4. On the noisy
        // line the router phase gets 0, which RunPhase treats as done.
        const int serial = m_options.noiseOneIn != 0 ? m_options.count : m_options.count / 2;
        if (RunPhase(false, serial) && RunPhase(true, m_options.count - serial)) status = 0;
    }
    PumpMessages(0);
    if (apartment) CoUninitialize();
    const int simStatus = m_sim.Stop();
    // Has to come before the summary to be listed and counted there. Stop gives 128 for a child
    // that did not exit normally.
    if (simStatus != 0) Violation("simulator process ended with status " + std::to_string(simStatus));
    PrintSummary(NowMs() - started);
    if (!m_options.keep) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // A run that could not be completed is reported as such even if it also found violations.
    if (status != 0) return 2;
    return m_violationCount == 0 ? 0 : 1;
}

// Runs one link from a new terminal simulator and a new control to their end. The order matters:
// the terminal must exist before the settings can name its endpoint, and the settings must be
// written before the control is created. False means the phase could not be set up or a session
// did not open; violations inside a transaction do not end it.
bool SoakRunner::RunPhase(bool router, int transactions) {
    if (transactions <= 0) return true;
    std::string reply;
    std::string terminal = std::string("terminal ") + (router ? "router" : "serial");
    if (m_options.noiseOneIn != 0) {
        terminal += " noise " + std::to_string(m_options.noiseOneIn) + " " + std::to_string(m_options.seed);
    }
    if (!Request(terminal, reply)) return false;
    const std::string endpoint = reply.substr(3);
    const std::string reportFile = m_folder + (router ? "/reconciliation-router.txt" : "/reconciliation-serial.txt");
    m_report.Start(reportFile);
    if (!WriteSettings(router, endpoint, reportFile)) return false;

    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                                reinterpret_cast<void**>(&m_control)))) {
        std::fprintf(stderr, "koru-soak: the control could not be created\n");
        return false;
    }
    m_sink.Watch(m_control);
    m_sink.Advise(m_control);
    // What a till with an idle control has; every Close must come back to it.
    const int threads = ProcessStats::Threads();
    // Both baselines are taken once for the whole link and not renewed per session, so a
    // descriptor left behind by each Close adds up and cannot hide in a rising baseline.
    const int descriptors = ProcessStats::Descriptors();

    bool ok = true;
    for (int done = 0; done < transactions && ok;) {
        ok = OpenSession();
        // 250 transactions make sessions of 100, 100 and 50.
        const int session = std::min(kSessionLength, transactions - done);
        for (int i = 0; i < session && ok; ++i, ++done) {
            RunTransaction(router);
            // done is raised only by the loop header, after this call, hence the + 1 for the
            // position within the link.
            m_memory.Sample(router, m_done, done + 1, transactions);
        }
        if (ok) {
            // Lets the terminal finish and the last transaction be judged before Close.
            SyncTerminal("fault none");
            // The last transaction of a session has no successor to trigger its judgement, so it
            // is judged here, while its events are still in the sink.
            if (m_havePending) Judge(m_pending);
            m_havePending = false;
            m_trace.Restart();
        }
        // Runs after a failed open too, so the resource check covers that path as well.
        CloseSession(threads, descriptors);
        // Comes after Close, so that lines written while closing are still read before missing
        // ones are called lost.
        ReportFindings(m_report.EndSession(), "at the session's end", false);
    }
    if (Request("failures", reply)) m_simFailures += std::atoi(reply.c_str() + 3);
    if (Request("noise", reply)) m_noiseBytes += std::strtoull(reply.c_str() + 3, nullptr, 10);
    m_sink.Unadvise(m_control);
    // The sink is disconnected first, while the control is still held; the pumping afterwards
    // handles messages that are still queued.
    m_control->Release();
    m_control = nullptr;
    PumpMessages(0);
    return ok;
}

bool SoakRunner::OpenSession() {
    // On the noisy line the open handshake may fail as any exchange may, with its error:
    // the session is then opened again, a few times.
    const bool noisy = m_options.noiseOneIn != 0;
    for (int attempt = 1;; ++attempt) {
        ++m_sessions;
        // Events of an earlier attempt or session would otherwise satisfy the wait below at once.
        m_sink.Clear();
        LONG retVal = 0;
        if (m_control->Open(&retVal) != S_OK || retVal != 1) {
            Violation("Open refused");
            return false;
        }
        if (!PumpUntil([this] { return m_sink.Count(DISPID_ONLOCALMODE) > 0; }, noisy ? kResultWaitMs : 20000)) {
            Violation("the open handshake gave no OnLocalMode");
            return false;
        }
        LONG active = 0;
        m_control->get_Active(&active);
        // The event only ends the wait; whether the session is open is read from the Active
        // property.
        if (active == 1) return true;
        const auto error = std::find_if(m_sink.Events().begin(), m_sink.Events().end(),
                                        [](const SoakEvent& e) { return e.id == DISPID_ONERROR; });
        // Another attempt is made only on the noisy line, only if an OnError explains the failure,
        // and only up to the fifth attempt. A failure without an error is a violation even there.
        if (!noisy || error == m_sink.Events().end() || attempt == kOpenAttempts) {
            Violation("the session did not open");
            return false;
        }
        ++m_errorCodes[error->lastError];
        ++m_failedOpens;
        // The failed session is closed and its messages are pumped before Open is called again.
        m_control->Close(&retVal);
        PumpMessages(0);
    }
}

void SoakRunner::CloseSession(int threads, int descriptors) {
    LONG retVal = 0;
    m_control->Close(&retVal);
    PumpMessages(0);
    // Threads and sockets may end a little after Close, so the counts get up to 5 seconds to come
    // down. Lower counts than before are accepted.
    if (!ProcessStats::Settle(threads, descriptors, 5000)) {
        Violation("after Close: " + std::to_string(ProcessStats::Threads()) + " threads (was " +
                  std::to_string(threads) + "), " + std::to_string(ProcessStats::Descriptors()) +
                  " descriptors (was " + std::to_string(descriptors) + ")");
    }
    // Overwritten at each Close, so the summary shows the state after the last one.
    m_resourceText = std::to_string(ProcessStats::Threads()) + " threads, " +
                     std::to_string(ProcessStats::Descriptors()) + " descriptors after Close (before Open: " +
                     std::to_string(threads) + ", " + std::to_string(descriptors) + ")";
}

SoakFault SoakRunner::ChooseFault(SoakKind kind, bool router) {
    // On the noisy line the noise is the only fault.
    if (m_options.noiseOneIn != 0) return SoakFault::None;
    // The four None entries weight the draw towards undisturbed transactions. A serial payment has
    // 15 choices, 4 of them None; a router payment has 11, a serial reconciliation 9, and a router
    // one 5.
    std::vector<SoakFault> choices(4, SoakFault::None);
    if (!router) {
        for (SoakFault f : {SoakFault::WrongLrc, SoakFault::LostAck, SoakFault::LostEot, SoakFault::Nak})
            choices.push_back(f);
    }
    choices.push_back(SoakFault::Split);
    if (IsPayment(kind)) {
        for (SoakFault f : {SoakFault::Noise, SoakFault::HostRefusing, SoakFault::HostClosing, SoakFault::HostStalling})
            choices.push_back(f);
        if (router) choices.push_back(SoakFault::RouterDisconnect);
        choices.push_back(SoakFault::StrayLocalMode);
        // Between transactions the router link has no connection that could carry it.
        if (!router) choices.push_back(SoakFault::LateLocalMode);
    }
    return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(m_random)];
}

void SoakRunner::RunTransaction(bool router) {
    Transaction t;
    t.router = router;
    const int roll = std::uniform_int_distribution<int>(0, 9)(m_random);
    // Of the ten equally likely rolls, 0 to 3 are purchases, 4 and 5 returns, 6 and 7
    // reconciliations, and 8 and 9 send data.
    t.kind = roll < 4 ? SoakKind::Purchase : roll < 6 ? SoakKind::Return : roll < 8 ? SoakKind::Reconciliation
                                                                                     : SoakKind::SendData;
    t.fault = ChooseFault(t.kind, router);

    // The terminal has finished the last transaction once it runs these steps.
    SyncTerminal(ArmSteps(t.fault, router));
    if (m_havePending) Judge(m_pending);
    // Begins only after the previous transaction has been judged, because Judge may print the
    // trace gathered for that one.
    m_trace.Begin(std::to_string(m_done + 1) + " of " + std::to_string(m_options.count) + ": " + KindName(t.kind) +
                  " (" + FaultName(t.fault) + ", " + (router ? "router" : "serial") + "), seed " +
                  std::to_string(m_options.seed));
    // Judge reads the sink, so clearing it any earlier would wipe out the previous transaction's
    // events.
    m_sink.Clear();
    if (t.fault == SoakFault::LateLocalMode) SendLateResult();
    const char* hostMode = HostMode(t.fault);
    std::string reply;
    // Set only now, when the previous transaction is finished at the terminal, so the failing host
    // meets this one alone.
    if (hostMode != nullptr) Request(std::string("hostmode ") + hostMode, reply);

    ++m_kinds[t.kind];
    ++m_faults[t.fault];
    t.startMs = NowMs();
    t.accepted = Command(t);
    // A refused command is not waited for, as no result is due; Judge checks that none came.
    if (t.accepted) PumpUntil([this] { return m_sink.Count(DISPID_ONLOCALMODE) > 0; }, kResultWaitMs);
    t.durationMs = NowMs() - t.startMs;
    RecordDuration(t.durationMs);
    // Put back even after a time-out, or the next transaction would meet the failing host as well.
    if (hostMode != nullptr) Request("hostmode reply", reply);
    // Counts as completed only if the till got its OnLocalMode and no OnError; otherwise the
    // report lines it leaves are unexpected ones.
    t.reconciled =
        t.kind == SoakKind::Reconciliation && m_sink.Count(DISPID_ONLOCALMODE) > 0 && m_sink.Count(DISPID_ONERROR) == 0;
    // Copied now because Judge runs later, when the control may hold something else.
    if (t.reconciled) t.stan = TextProperty(m_control, &IKoruCtrl::get_StanAuth);
    ++m_done;
    m_pending = t;
    m_havePending = true;
    if (m_done % 100 == 0) {
        std::printf("koru-soak: %d of %d transactions\n", m_done, m_options.count);
        std::fflush(stdout);
    }
}

// A result while no command is under way: the till must hear nothing of it, and the
// command that follows gets its own result.
void SoakRunner::SendLateResult() {
    // The second "fault none" follows the send, and the arm request waits for both fault entries,
    // so the result has been sent by the time this returns.
    SyncTerminal(std::string("fault none;send ") + SoakScript::LATE_RESULT + ";fault none");
    // Here the time-out is the good case: a correct control makes this wait last its full 300 ms.
    PumpUntil([this] { return m_sink.Count(DISPID_ONLOCALMODE) > 0; }, kLateResultWaitMs);
    if (m_sink.Count(DISPID_ONLOCALMODE) > 0) {
        Violation("late local mode: an OnLocalMode with no command under way (no result may be delivered for a "
                  "command never sent)");
    }
    // An event wrongly delivered here has been reported already and must not be counted for the
    // command that follows.
    m_sink.Clear();
}

bool SoakRunner::Command(const Transaction& t) {
    // Some faults are selected by the operator id passed with the payment; ChooseFault offers them
    // for payments only. Other transactions carry the plain one.
    const char* oper = t.fault == SoakFault::Noise              ? SoakScript::NOISE_OPERATOR
                       : t.fault == SoakFault::RouterDisconnect ? SoakScript::DISCONNECT_OPERATOR
                       : t.fault == SoakFault::StrayLocalMode   ? SoakScript::STRAY_OPERATOR
                                                                : SoakScript::PLAIN_OPERATOR;
    VARIANT operId = Text(oper);
    LONG retVal = 0;
    // Anything but S_OK means refused, so a kind without a case below would count as refused.
    HRESULT hr = S_FALSE;
    // Gives successive payments different amounts that stay small: 99990 is followed by 100027,
    // and that by 28 + 37 = 65.
    m_amount = m_amount % 99999 + 37;
    switch (t.kind) {
    case SoakKind::Purchase: hr = m_control->Purchase(m_amount, operId, &retVal); break;
    case SoakKind::Return: hr = m_control->Return(m_amount, operId, &retVal); break;
    case SoakKind::Reconciliation: hr = m_control->Administration(0x3130, operId, &retVal); break;
    case SoakKind::SendData: {
        // The running number makes each text different. This second VARIANT has its own string and
        // is cleared here, apart from the operator's.
        VARIANT buffer = Text(std::string(SoakScript::SEND_DATA_CODE) + "SOAK " + std::to_string(m_done));
        hr = m_control->SendData(buffer, &retVal);
        VariantClear(&buffer);
        break;
    }
    }
    VariantClear(&operId);
    return hr == S_OK && retVal == 1;
}

// Judges a finished transaction from the events still in the sink and the data saved in t. It
// first derives the outcome, then compares it with the expected one, then checks the time taken
// and the report lines. The terminal must have run later steps by now, or a second OnLocalMode or
// a late report line could be missed.
void SoakRunner::Judge(const Transaction& t) {
    const int violationsBefore = m_violationCount;
    const std::vector<SoakEvent>& events = m_sink.Events();
    const int localModes = m_sink.Count(DISPID_ONLOCALMODE);
    SoakOutcome outcome = SoakOutcome::NoResult;
    const std::string what = std::string(KindName(t.kind)) + " (" + FaultName(t.fault) + ", " +
                             (t.router ? "router" : "serial") + ")";
    bool error = false;
    bool silentOnly = true;  // every error the terminal falling silent
    if (!t.accepted) {
        outcome = SoakOutcome::Refused;
        // The refusal is the command's one outcome.
        if (localModes != 0) Violation(what + ": refused, and " + std::to_string(localModes) + " OnLocalMode events");
    } else if (localModes == 0) {
        Violation(what + ": no OnLocalMode within " + std::to_string(kResultWaitMs) + " ms");
    } else {
        if (localModes != 1) {
            Violation(what + ": " + std::to_string(localModes) + " OnLocalMode events (one OnLocalMode per command)");
        }
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].id != DISPID_ONERROR) continue;
            error = true;
            if (events[i].lastError != kTerminalSilent) silentOnly = false;
            ++m_errorCodes[events[i].lastError];
            // The two events after an OnError must be OnDisplayText and OnLocalMode, in that
            // order. The size test comes first, so an error at the end of the list is a violation
            // and not a read past it.
            if (i + 2 >= events.size() || events[i + 1].id != DISPID_ONDISPLAYTEXT ||
                events[i + 2].id != DISPID_ONLOCALMODE) {
                Violation(what + ": OnError not followed by OnDisplayText and OnLocalMode");
            }
        }
        // The outcome the cash register acts on: the first one.
        const auto first = std::find_if(events.begin(), events.end(), [](const SoakEvent& e) {
            return e.id == DISPID_ONLOCALMODE;
        });
        // An OnError outweighs the result: a transaction with both counts as an error, even if the
        // result says approved.
        if (error) {
            outcome = SoakOutcome::Error;
        } else if (first->result == 1) {
            outcome = SoakOutcome::Approved;
        } else if (first->result == 0) {
            outcome = SoakOutcome::Declined;
        } else {
            outcome = SoakOutcome::Error;
        }
    }
    ++m_outcomes[t.fault][outcome];
    // A frame the line spoiled with its LRC right is another message to every link: what the
    // transaction's data then shows is the line's doing, and counted apart.
    bool spoiled = false;
    std::string reply;
    if (m_options.noiseOneIn != 0 && Request("unseen", reply)) {
        const std::size_t unseen = std::strtoull(reply.c_str() + 3, nullptr, 10);
        // The simulator's figure is a running total, so only a rise concerns this transaction:
        // from 3 to 5 means it had spoiled frames, while 5 again means it had none.
        spoiled = unseen > m_unseenDamage;
        if (spoiled) ++m_spoiledTransactions;
        m_unseenDamage = unseen;
    }
    if (t.reconciled && !spoiled) {
        // The lines carry the STAN the terminal gave them; on the noisy line the terminal
        // simulator's, as a result with a spoiled STAN may still have come through.
        std::string stan = t.stan;
        // The terminal has not been given another command yet, so its latest STAN is still the one
        // of this reconciliation.
        if (m_options.noiseOneIn != 0 && Request("stan", reply)) stan = reply.substr(3);
        // Announced before the report is read below; a line read first would be taken for one of
        // no completed reconciliation.
        for (int line = 1; line <= SoakScript::RECONCILIATION_LINES; ++line)
            m_report.Expect(SoakScript::ReportLine(stan, line));
    }
    const SoakOutcome expected = Expected(t.kind, t.fault, t.router);
    // A noisy line may cost a transaction, but only with an error the till is told of, with
    // its code: an empty result without OnError is no such error.
    const bool noisyError = m_options.noiseOneIn != 0 && error;
    // A missing result has been reported above and is not reported a second time as a wrong
    // outcome.
    if (outcome != expected && outcome != SoakOutcome::NoResult && !noisyError && !spoiled) {
        Violation(what + ": " + OutcomeName(outcome) + ", expected " + OutcomeName(expected));
    }
    // On the noisy line a long wait that ended in an OnError is only counted. A slow transaction
    // without an error is a violation there too.
    if (t.durationMs > kSlowMs && noisyError) {
        ++m_slowErrors;
    } else if (t.durationMs > kSlowMs) {
        Violation(what + ": took " + std::to_string(t.durationMs) + " ms");
    }
    // The terminal has finished the transaction; a line the component writes later still is
    // found by the next read. The till told only that the terminal fell silent does not
    // know the reconciliation's outcome, so the lines that came before are no contradiction.
    ReportFindings(m_report.Read(), what, (error && silentOnly) || spoiled);
    // From the command to the terminal's next steps: everything the component traced meanwhile.
    if (m_violationCount > violationsBefore) m_trace.Print("tx " + std::to_string(m_done) + ", " + what);
}

void SoakRunner::ReportFindings(const SoakReportCheck::Findings& findings, const std::string& what,
                                bool letThrough) {
    if (letThrough) {
        // Letting through covers unexpected lines only; duplicated and lost ones are violations in
        // any case.
        m_linesLetThrough += static_cast<int>(findings.unexpected.size());
    } else {
        for (const std::string& line : findings.unexpected)
            Violation(what + ": report line of no completed reconciliation: '" + line + "'");
    }
    for (const std::string& line : findings.duplicated) Violation(what + ": report line written again: '" + line + "'");
    for (const std::string& line : findings.lost) Violation(what + ": report line lost: '" + line + "'");
    if (findings.unrecorded > 0) {
        Violation(what + ": " + std::to_string(findings.unrecorded) +
                  " report lines beyond what a session can have, not checked");
    }
}

// Prints the tables and also does the last judging, that of the memory figures. It therefore has
// to run before the violation count is used for the exit status.
void SoakRunner::PrintSummary(long long elapsedMs) {
    std::printf("\n%-22s %8s\n", "transactions", "count");
    for (const auto& [kind, count] : m_kinds) std::printf("  %-20s %8d\n", KindName(kind), count);
    std::printf("  %-20s %8d   (%d sessions, serial then router link)\n", "total", m_done, m_sessions);

    std::printf("\n%-22s %8s %9s %9s %7s %8s %10s\n", "fault", "count", "approved", "declined", "error", "refused",
                "no result");
    for (const auto& [fault, count] : m_faults) {
        // Looking up a missing outcome adds it with a count of 0, so each column has a number to
        // print.
        auto& o = m_outcomes[fault];
        std::printf("  %-20s %8d %9d %9d %7d %8d %10d\n", FaultName(fault), count, o[SoakOutcome::Approved],
                    o[SoakOutcome::Declined], o[SoakOutcome::Error], o[SoakOutcome::Refused],
                    o[SoakOutcome::NoResult]);
    }
    if (!m_errorCodes.empty()) {
        std::printf("\nerror codes at OnError:");
        for (const auto& [code, count] : m_errorCodes) std::printf("  %ld x%d", code, count);
        std::printf("\n");
    }

    std::printf("\ntime: %.1f s in all; per transaction median %lld ms, p99 %lld ms, max %lld ms\n",
                elapsedMs / 1000.0, DurationAt(0.5), DurationAt(0.99), m_durationMax);
    std::printf("reconciliation lines: %d expected, %d found, %d lost, %d duplicated, %d of no completed"
                " reconciliation\n",
                m_report.Expected(), m_report.Found(), m_report.Lost(), m_report.Duplicated(), m_report.Unexpected());
    if (m_linesLetThrough > 0) {
        std::printf("  of which %d not judged: of reconciliations that ended in %ld (the terminal fell silent,"
                    " outcome not known) or whose frames the line spoiled with their LRC right\n",
                    m_linesLetThrough, kTerminalSilent);
    }
    std::printf("resources: %s\n", m_resourceText.c_str());
    // Report prints the link's figures as well as returning its violations. They are recorded
    // here, ahead of the count and the list below, under the number of the last transaction.
    for (const bool router : {false, true}) {
        for (const std::string& violation : m_memory.Report(router)) Violation(violation);
    }
    if (m_options.noiseOneIn != 0) {
        std::printf("line noise: one byte in %d corrupted, %zu bytes in all; %d transactions ended in a reported"
                    " time-out; %d transactions had a frame spoiled with its LRC right (%zu frames),"
                    " their outcome and report lines not judged\n",
                    m_options.noiseOneIn, m_noiseBytes, m_slowErrors, m_spoiledTransactions, m_unseenDamage);
        std::printf("open handshakes that failed with an error and were tried again: %d\n", m_failedOpens);
    }
    std::printf("terminal script failures (information): %d\n", m_simFailures);
    std::printf("\nviolations: %d\n", m_violationCount);
    // May list fewer than the count above, as only the first 25 texts are kept.
    for (const std::string& v : m_violations) std::printf("  %s\n", v.c_str());
    // The seed alone does not repeat a run: the count decides where the links change, and the
    // noise mode skips the fault draw, so both are part of the command. The temporary string
    // behind c_str lives until printf has returned.
    std::printf("seed %u: rerun with --seed %u --count %d%s\n", m_options.seed, m_options.seed, m_options.count,
                m_options.noiseOneIn != 0 ? (" --noise " + std::to_string(m_options.noiseOneIn)).c_str() : "");
}
