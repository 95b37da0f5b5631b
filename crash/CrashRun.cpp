/*
 * Drives the koru program as a child process and checks what its journal says against what the
 * terminal simulator recorded. Each link keeps one folder for the whole run, so the journal left
 * by one purchase is the starting point of the next on that link. Purchase starts the simulators
 * and the child, ends the child, and stops the simulators before Judge looks at the recorded
 * entries. Judge asks a second koru process for the last outcome, then CheckNumbers reads the
 * journal files directly. Both add to the link's Tally, from which Run derives the exit status.
 */
#include "CrashRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/HostSimulator.h"
#include "sim/TerminalSimulator.h"
#include "support/JournalRecord.h"

namespace {

using sim::SimEntry;

// The values index kMomentNames and Tally::moments, and Purchase draws from 0 to MOMENTS - 1. A
// new moment goes before MOMENTS, with its name at the same position and a case in Purchase's
// switch.
enum Moment { BEFORE_COMMAND, HOST_EXCHANGE, AFTER_RESULT, DURING_ON_LOCAL_MODE, NO_KILL, MOMENTS };
const char* const kMomentNames[MOMENTS] = {"before the command", "during the host exchange",
                                           "right after the result", "during OnLocalMode", "not killed"};

// Where Judge files a purchase. EARLIER_COMMAND means the journal's last command belongs to
// another purchase. An answer without a known outcome gets no verdict and counts as lost, so the
// verdicts can add up to less than the runs.
enum Verdict { RESULT_CONFIRMED, RESULT_NOT_CONFIRMED, UNKNOWN, ERROR_OUTCOME, EARLIER_COMMAND, VERDICTS };
const char* const kVerdictNames[VERDICTS] = {"result, confirmed", "result, not confirmed", "outcome unknown",
                                             "error", "command not yet written"};

constexpr int kWaitMs = 10000;

// Counts for one link. Only the five that Bad adds up fail the test; the others describe what the
// run met.
struct Tally {
    int runs = 0;
    int killed = 0;
    int moments[MOMENTS] = {};
    int verdicts[VERDICTS] = {};
    int terminalGot00 = 0;
    int lost = 0;
    int wrong = 0;
    int commandsLost = 0;
    int corrupt = 0;
    int torn = 0;
    int rotations = 0;
    int misnumbered = 0;  // a record written twice, or a number skipped or given out again
};

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output, when captured
};

// Starts the program with its error output discarded, and its standard output either discarded or
// readable through Child::out. The caller closes that descriptor and reaps the process. Both pipe
// ends are close-on-exec, but dup2 clears the flag on the copy, so the program keeps the pipe only
// as its standard output.
Child Spawn(const std::string& program, const std::vector<std::string>& args, bool captureOut) {
    int pipeFds[2] = {-1, -1};
    if (captureOut && ::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(captureOut ? pipeFds[1] : devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        // The pointers refer to the caller's strings, which stay valid in the forked copy until
        // execv replaces it; execv needs the closing null pointer.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // The parent gives up its write end, or a read would never see the end of the output after the
    // child has died.
    if (captureOut) {
        ::close(pipeFds[1]);
        child.out = pipeFds[0];
    }
    return child;
}

// Waits for the process to end, starting again when a signal interrupts the wait. A process that
// was killed has no exit status and gives -1.
int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the child's output until `needle` appears, the output ends or the time is up.
bool ReadUntil(int fd, const std::string& needle, int timeoutMs, std::string& text) {
    // One deadline covers all the reads, so output that trickles in can't stretch the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The search runs over everything gathered so far, so a needle split between two reads is
    // still found, and one already in the text needs no read.
    while (text.find(needle) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// `koru -C folder --json last`: its output line and exit status.
std::string KoruLast(const std::string& program, const std::string& folder, int& exit) {
    Child child = Spawn(program, {"-C", folder, "--json", "last"}, true);
    std::string text;
    // A time-out is not reported here: the text stays empty or partial, and Judge then finds no
    // outcome in it.
    ReadUntil(child.out, "\n", kWaitMs, text);
    ::close(child.out);
    // The pipe is closed before the wait, so a child still writing gets an error instead of
    // blocking on a full pipe.
    exit = Reap(child.pid);
    return text;
}

// The value of "key" inside the object that follows "scope" in a koru last line: a text
// without its quotes, or a number or true/false as written.
std::string Value(const std::string& line, const std::string& scope, const std::string& key) {
    // A plain text search rather than a JSON parser: it takes the first matching key at or after
    // the scope, or from the start of the line when the scope is empty. A missing scope or key
    // gives an empty text, which atoll turns into 0.
    std::size_t from = 0;
    if (!scope.empty()) {
        from = line.find("\"" + scope + "\":{");
        if (from == std::string::npos) return "";
    }
    // The quotes and the colon keep a key from matching the tail of a longer name.
    const std::string marker = "\"" + key + "\":";
    const std::size_t at = line.find(marker, from);
    if (at == std::string::npos) return "";
    std::size_t start = at + marker.size();
    if (line[start] == '"') {
        const std::size_t close = line.find('"', start + 1);
        return line.substr(start + 1, close - start - 1);
    }
    std::size_t stop = start;
    while (stop < line.size() && line[stop] != ',' && line[stop] != '}') ++stop;
    return line.substr(start, stop - start);
}

// The fields of the terminal's local mode message "D 003card;time;vm;session;stan;four;amount;;".
struct TerminalResult {
    std::string cardLastFour, timestamp, stan;
    long long amount = 0;
};

TerminalResult ParseResult(const std::string& d) {
    TerminalResult r;
    std::vector<std::string> fields;
    std::string field;
    // Starts after the five characters of "D 003". A field is stored only at its semicolon, so the
    // amount, field 6, counts only when its own semicolon arrived.
    for (std::size_t i = 5; i < d.size(); ++i) {
        if (d[i] == ';') {
            fields.push_back(field);
            field.clear();
        } else {
            field += d[i];
        }
    }
    // A message with fewer than seven fields leaves the result empty with amount 0.
    if (fields.size() >= 7) {
        // Cut to the last four characters because Judge compares this with the journal's CardData;
        // a shorter field is kept whole.
        r.cardLastFour = fields[0].size() > 4 ? fields[0].substr(fields[0].size() - 4) : fields[0];
        r.timestamp = fields[1];
        r.stan = fields[4];
        r.amount = std::atoll(fields[6].c_str());
    }
    return r;
}

// Written anew for each purchase, since the serial path and the ports belong to simulators that
// live for one purchase only.
std::string Ini(sim::TerminalLink link, const sim::TerminalSimulator& terminal, int hostPort) {
    // A journal of 1 KiB is renamed every few purchases, so crashes meet rotations too.
    std::string ini = "[KORU]\nJournalFile=journal.log\nJournalMaxKiB=1\n";
    if (link == sim::TerminalLink::Serial) {
        ini += "[PORTS]\nCOM1=" + terminal.SlavePath() + "\n[TERMINAL]\nComPort=1\n";
    } else {
        ini += "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" + std::to_string(terminal.Port()) + "\n";
    }
    return ini + "[DEVICEATTRIBUTES]\nType=CRASH\nPrinterWidth=40\nDisplayWidth=20\n[HOST]\nHostIpAddress=127.0.0.1\n" +
           "HostPort=" + std::to_string(hostPort) + "\n";
}

// State of a whole run. The arrays of two are indexed by link, 0 for serial and 1 for router.
class CrashRun {
public:
    explicit CrashRun(const CrashOptions& options) : m_options(options), m_random(options.seed) {}

    // Returns 1 at once, without the table, when the folder can't be made or a simulator doesn't
    // start. The folder is deleted only after a run with no failed check, so the journals behind a
    // failure can be examined.
    int Run() {
        std::printf("koru-crash: %d purchases, seed %llu\n", m_options.count,
                    static_cast<unsigned long long>(m_options.seed));
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char pattern[] = "/tmp/koru-crash-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("koru-crash: mkdtemp");
            return 1;
        }
        m_root = pattern;
        for (int link = 0; link < 2; ++link) {
            m_folders[link] = m_root + (link == 0 ? "/serial" : "/router");
            ::mkdir(m_folders[link].c_str(), 0755);
        }
        for (int i = 0; i < m_options.count; ++i) {
            if (!Purchase(i)) return 1;
        }
        Print();
        const int bad = Bad(m_tally[0]) + Bad(m_tally[1]);
        if (bad == 0) {
            std::string command = "rm -rf '" + m_root + "'";
            if (std::system(command.c_str()) != 0) std::printf("koru-crash: %s left behind\n", m_root.c_str());
        } else {
            std::printf("koru-crash: journals kept in %s\n", m_root.c_str());
        }
        return bad == 0 ? 0 : 1;
    }

private:
    // Torn last lines are left out: a kill in the middle of a write can leave one.
    static int Bad(const Tally& t) { return t.lost + t.wrong + t.commandsLost + t.corrupt + t.misnumbered; }

    // A file that doesn't exist reads as empty, which is the case for journal.log.1 until the
    // first rotation.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Across the previous file and the current one every record is there once, its number
    // one more than the one before it.
    void CheckNumbers(int index, const std::string& folder, int linkIndex, Tally& tally) {
        const journal::JournalContents old = journal::ParseJournal(ReadFile(folder + "/journal.log.1"), false);
        const journal::JournalContents current = journal::ParseJournal(ReadFile(folder + "/journal.log"), false);
        // A rotation shows as a new first number in the previous file. Several rotations within
        // one purchase count as one.
        if (!old.records.empty() && old.records.front().Number("seq") != m_oldFirstSeq[linkIndex]) {
            m_oldFirstSeq[linkIndex] = old.records.front().Number("seq");
            ++tally.rotations;
        }
        // The older file goes first, so the step from its last record to the first one of the
        // current file is checked too.
        std::vector<journal::Record> all = old.records;
        all.insert(all.end(), current.records.begin(), current.records.end());
        // Records 7, 8, 8 fail at the second 8, and 7, 9 fails at 9. Only the first break is
        // reported, and it counts again after later purchases while it stays in the two files.
        for (std::size_t i = 1; i < all.size(); ++i) {
            if (all[i].Number("seq") == all[i - 1].Number("seq") + 1) continue;
            ++tally.misnumbered;
            Fail(index, "record " + std::to_string(all[i].Number("seq")) + " follows record " +
                            std::to_string(all[i - 1].Number("seq")),
                 all[i].line + "\n");
            return;
        }
    }

    // Returns false only when a simulator can't start; a failed check is counted and the run goes
    // on.
    bool Purchase(int index) {
        const int linkIndex = index % 2;
        const sim::TerminalLink link = linkIndex == 0 ? sim::TerminalLink::Serial : sim::TerminalLink::Router;
        Tally& tally = m_tally[linkIndex];
        const std::string& folder = m_folders[linkIndex];
        // The amount identifies the purchase in the journal: number 7 pays 1007, and no other
        // purchase in the run has that amount.
        const long long amount = 1000 + index;

        sim::HostSimulator host;
        sim::TerminalOptions options;
        options.link = link;
        sim::TerminalSimulator terminal(std::move(options));
        if (!host.Start() || !terminal.Start()) {
            std::printf("koru-crash: the simulators could not start\n");
            return false;
        }
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before the program starts.
        std::ofstream(folder + "/koru.ini") << Ini(link, terminal, host.Port());

        const Moment moment = static_cast<Moment>(std::uniform_int_distribution<int>(0, MOMENTS - 1)(m_random));
        // Drawn for every purchase, even when unused, so the sequence of draws depends on the seed
        // alone and not on timing. The range is shorter after a result, up to 3 ms instead of 20
        // ms.
        const int jitterUs = std::uniform_int_distribution<int>(0, moment == AFTER_RESULT ? 3000 : 20000)(m_random);
        Child child = Spawn(m_options.program,
                            {"-C", folder, "--json", "--timeout", "20", "purchase", std::to_string(amount)}, true);
        sim::SimRecord& record = terminal.Record();
        std::string output;
        bool reached = true;
        switch (moment) {
            case BEFORE_COMMAND: reached = record.WaitFor(SimEntry::Kind::Received, "a", kWaitMs); break;
            case HOST_EXCHANGE: reached = record.WaitFor(SimEntry::Kind::Sent, "I10", kWaitMs); break;
            case AFTER_RESULT: reached = record.WaitFor(SimEntry::Kind::Sent, "D", kWaitMs, 2); break;
            // This moment is seen in the program's own output, not in the terminal's record, and
            // the kill follows without the random delay.
            case DURING_ON_LOCAL_MODE:
                reached = ReadUntil(child.out, "\"phase\":\"command\",\"event\":\"OnLocalMode\"", kWaitMs, output);
                break;
            default: break;
        }
        // The child has not been reaped yet, so its process number can't have passed to another
        // process, even if it has already ended by itself.
        if (moment != NO_KILL) {
            if (moment != DURING_ON_LOCAL_MODE) std::this_thread::sleep_for(std::chrono::microseconds(jitterUs));
            ::kill(child.pid, SIGKILL);
            ++tally.killed;
        }
        ::close(child.out);
        Reap(child.pid);
        // A missed moment is only printed: the purchase is still judged and counted under the
        // moment that was drawn.
        if (!reached) std::printf("  purchase %d: the moment '%s' never came\n", index, kMomentNames[moment]);
        // Whatever the program wrote before it died is still on its way to the terminal.
        if (link == sim::TerminalLink::Router) {
            record.WaitFor(SimEntry::Kind::Link, "disconnected", 2000);
        } else {
            // The serial branch waits for no link entry, so a fixed pause gives the last bytes
            // time to arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        terminal.Stop();
        host.Stop();
        ++tally.runs;
        ++tally.moments[moment];
        Judge(index, amount, record.Entries(), folder, tally);
        CheckNumbers(index, folder, linkIndex, tally);
        return true;
    }

    // Decides whether the journal's answer is allowed, given what the terminal saw. The tally must
    // be an element of m_tally, because its address tells which link's m_tornSeen applies.
    void Judge(int index, long long amount, const std::vector<SimEntry>& entries, const std::string& folder,
               Tally& tally) {
        const std::string q = "Q";
        int commandAt = -1;
        int resultAt = -1;
        bool got00 = false;
        // Finds the command, the result sent after it, and an acknowledgement received after that
        // result. With Q at entry 4, D at 9 and "[00]" at 11, got00 is true; a "[00]" at entry 6
        // alone would not count, as it came before the result.
        for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
            const SimEntry& e = entries[i];
            if (e.kind == SimEntry::Kind::Received && e.data.compare(0, 1, q) == 0) commandAt = i;
            if (commandAt >= 0 && e.kind == SimEntry::Kind::Sent && e.data.compare(0, 1, "D") == 0) resultAt = i;
            if (resultAt >= 0 && i > resultAt && e.kind == SimEntry::Kind::Received && e.data == "[00]") got00 = true;
        }
        if (got00) ++tally.terminalGot00;
        if (m_options.verbose) {
            for (const SimEntry& e : entries) {
                std::printf("    %d %s\n", static_cast<int>(e.kind), sim::Printable(e.data).c_str());
            }
        }
        int exit = 0;
        const std::string last = KoruLast(m_options.program, folder, exit);
        const long long corrupt = std::atoll(Value(last, "", "corruptLines").c_str());
        const bool torn = Value(last, "", "tornLastLine") == "true";
        if (torn) ++tally.torn;
        // A torn last line turns into a damaged line inside the file once more is written after
        // it, so as many damaged lines are allowed as torn ones were seen before. After two torn
        // lines, a count of 2 passes and 3 fails.
        if (corrupt > m_tornSeen[&tally == &m_tally[0] ? 0 : 1]) {
            ++tally.corrupt;
            Fail(index, "a damaged journal line that is not a torn last one", last);
        }
        // Raised only after the check, because the line torn just now is reported as torn and may
        // count as damaged from the next purchase on.
        if (torn) m_tornSeen[&tally == &m_tally[0] ? 0 : 1] += 1;

        // Purchase 12 expects 1012; finding 1010, the previous one on the same link, means this
        // command never reached the journal. That is fine if the program died before sending it,
        // but not if the terminal received it.
        const bool ours = std::atoll(Value(last, "command", "amount1").c_str()) == amount;
        if (!ours) {
            ++tally.verdicts[EARLIER_COMMAND];
            if (commandAt >= 0) {
                ++tally.commandsLost;
                Fail(index, "the terminal got the command but the journal does not have it", last);
            }
            return;
        }
        const std::string outcome = Value(last, "", "outcome");
        const bool confirmed = Value(last, "", "confirmed") == "true";
        if (outcome == "result") {
            ++tally.verdicts[confirmed ? RESULT_CONFIRMED : RESULT_NOT_CONFIRMED];
            const TerminalResult sent = resultAt >= 0 ? ParseResult(entries[resultAt].data) : TerminalResult{};
            // All four fields must equal those of the result the terminal sent in this purchase,
            // so a result left over from an earlier one doesn't pass.
            const bool same = resultAt >= 0 && Value(last, "result", "StanAuth") == sent.stan &&
                              Value(last, "result", "Timestamp") == sent.timestamp &&
                              Value(last, "result", "CardData") == sent.cardLastFour &&
                              std::atoll(Value(last, "result", "TotalAmount").c_str()) == sent.amount;
            if (!same) {
                ++tally.wrong;
                // The reverse case, an acknowledged result that the journal shows as not
                // confirmed, is accepted: the kill can fall between the two.
                Fail(index, "a result the terminal never sent", last);
            } else if (confirmed && !got00) {
                ++tally.wrong;
                Fail(index, "confirmed, but the terminal never got its answer", last);
            }
        } else if (outcome == "unknown") {
            ++tally.verdicts[UNKNOWN];
            // An unknown outcome is allowed only while the terminal has no acknowledgement. Once
            // it has one, the journal must already hold the result.
            if (got00) {
                ++tally.lost;
                Fail(index, "the terminal got its answer but the result is not in the journal", last);
            }
        } else if (outcome == "error") {
            ++tally.verdicts[ERROR_OUTCOME];
            if (got00) {
                ++tally.lost;
                Fail(index, "an error instead of the result the terminal delivered", last);
            }
        } else {
            ++tally.lost;
            Fail(index, "koru last gave no outcome (exit " + std::to_string(exit) + ")", last);
        }
        if (m_options.verbose) std::printf("  purchase %d: %s", index, last.c_str());
    }

    // Only prints; the caller raises the count. The last text has to bring its own line end, which
    // is why CheckNumbers adds one.
    void Fail(int index, const std::string& what, const std::string& last) {
        std::printf("  FAIL purchase %d: %s\n    koru last: %s", index, what.c_str(), last.c_str());
    }

    void Print() const {
        const char* names[2] = {"serial", "router"};
        std::printf("\n%-34s %8s %8s\n", "", names[0], names[1]);
        auto row = [](const char* label, int a, int b) { std::printf("%-34s %8d %8d\n", label, a, b); };
        row("purchases", m_tally[0].runs, m_tally[1].runs);
        row("killed with SIGKILL", m_tally[0].killed, m_tally[1].killed);
        // Depends on the names standing in the same order as the enum values.
        for (int m = 0; m < MOMENTS; ++m) {
            row((std::string("  ") + kMomentNames[m]).c_str(), m_tally[0].moments[m], m_tally[1].moments[m]);
        }
        row("terminal got its \"00\"", m_tally[0].terminalGot00, m_tally[1].terminalGot00);
        std::printf("koru last said:\n");
        for (int v = 0; v < VERDICTS; ++v) {
            row((std::string("  ") + kVerdictNames[v]).c_str(), m_tally[0].verdicts[v], m_tally[1].verdicts[v]);
        }
        row("results lost", m_tally[0].lost, m_tally[1].lost);
        row("wrong outcomes", m_tally[0].wrong, m_tally[1].wrong);
        row("commands sent but not journaled", m_tally[0].commandsLost, m_tally[1].commandsLost);
        row("torn last lines", m_tally[0].torn, m_tally[1].torn);
        row("damaged lines", m_tally[0].corrupt, m_tally[1].corrupt);
        row("journal rotations", m_tally[0].rotations, m_tally[1].rotations);
        row("records twice or misnumbered", m_tally[0].misnumbered, m_tally[1].misnumbered);
    }

    // A reference, so the caller's options must outlive this object; RunCrashTest uses it within a
    // single expression.
    const CrashOptions& m_options;
    std::mt19937_64 m_random;
    std::string m_root;
    std::string m_folders[2];
    Tally m_tally[2];
    // Torn last lines seen so far on each link, the number of damaged lines Judge tolerates.
    long long m_tornSeen[2] = {0, 0};
    // First record number of each link's previous journal file when last looked at; 0 until a
    // rotation has been seen.
    long long m_oldFirstSeq[2] = {0, 0};
};

}  // namespace

int RunCrashTest(const CrashOptions& options) { return CrashRun(options).Run(); }
