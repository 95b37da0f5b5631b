// koru-bench: the component's speed and weight, each figure beside its reference and
// measured in the same run, printed as one table. The simulators run inside this process,
// so CPU figures of round trips include the simulator's share on both sides of the ratio.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSession.h"
#include "CodecBenchmarks.h"
#include "RawRouterTerminal.h"
#include "control/Registration.h"
#include "platform/com/Apartment.h"
#include "sim/FdIo.h"
#include "sim/TerminalSimulator.h"

using namespace platform;

namespace {

// Counts and durations of the phases; the idle time also appears as text in the table's labels, so
// change both together.
constexpr int kRouterPurchases = 500;
constexpr int kSerialPurchases = 200;
constexpr int kLatencySamples = 500;
constexpr int kIdleMs = 10000;
constexpr int kJournalPurchases = 300;

// The first rule lets a session open and the second completes a purchase. Both answers begin with
// D, the byte at which RawPurchase stops reading.
const char kScript[] =
    "on a\n"
    "send D 000\n"
    "on Q\n"
    "send D 003************1234;{time};1;{session};{stan};1234;{amount};;\n";

// User plus system time of all threads, so the simulator's threads are included. Seconds and
// microseconds are summed apart and joined at the end.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Voluntary and involuntary, of every thread of the process.
long ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Uses the steady clock, so a change of the system time cannot distort a measured span.
double WallSeconds() { return BenchNowNs() / 1e9; }

// The second number in statm is the resident size in pages. With 4096-byte pages the factor is 4,
// so 2500 pages give 10000 KiB.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long total = 0, resident = 0;
    statm >> total >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Replaces the whole file, so nothing of an earlier phase's settings remains. The journal key has
// to stand before link, because link opens a new section and the key belongs under [KORU]. The
// stream closes on return, so the file is complete before the caller creates a session.
void WriteSettings(const std::string& folder, const std::string& link, const std::string& journal = "") {
    std::ofstream ini(folder + "/koru.ini", std::ios::trunc);
    ini << "[KORU]\nTraceLevel=0\n" << (journal.empty() ? "" : "JournalFile=" + journal + "\n") << link << "[DEVICEATTRIBUTES]\nPrinterWidth=40\nDisplayWidth=20\n"
        << "[HOST]\nHostIpAddress=127.0.0.1\nHostPort=9\n";
}

std::string RouterLink(int port) { return "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" + std::to_string(port) + "\n"; }

// The figures mean something only when ok is true; a series that broke off leaves them at zero.
struct Rate {
    double perSecond = 0;
    double cpuUsPerTransaction = 0;
    double switchesPerTransaction = 0;
    bool ok = false;
};

// Puts a two-byte length, high byte first, before the message: 300 bytes give 01 2C, and "[00]"
// gives 00 04. Two bytes can express at most 65535.
std::string Framed(const std::string& message) {
    std::string out;
    out += static_cast<char>((message.size() >> 8) & 0xFF);
    out += static_cast<char>(message.size() & 0xFF);
    return out + message;
}

// Reads one framed message. A stream socket may deliver any part of it, so both loops continue
// until their count is full; end of stream or an error gives false. A length of zero gives an
// empty message and true, which the caller has to skip.
bool ReadMessage(int fd, std::string& message) {
    unsigned char length[2];
    for (std::size_t got = 0; got < 2;) {
        const ssize_t n = ::read(fd, length + got, 2 - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    // High byte times 256 plus low byte: 01 2C becomes 1 * 256 + 44 = 300.
    message.assign(static_cast<std::size_t>(length[0] * 256 + length[1]), '\0');
    for (std::size_t got = 0; got < message.size();) {
        const ssize_t n = ::read(fd, message.data() + got, message.size() - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The same exchange as the control's, with no logic: connect, send the transfer message,
// answer each message with "[00]" until the result came, close.
bool RawPurchase(int port, const std::string& transfer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              sim::FdIo::WriteAll(fd, Framed(transfer));
    std::string message;
    // The assignment inside the condition carries a failed read into the return value, so a
    // connection that ends before the result counts as a failed purchase.
    while (ok && (ok = ReadMessage(fd, message))) {
        // A message in brackets is itself an acknowledgement and gets no answer.
        if (message.empty() || message[0] == '[') continue;
        // The result is acknowledged before the loop ends, as the terminal expects an answer to it
        // too.
        ok = sim::FdIo::WriteAll(fd, Framed("[00]"));
        if (message[0] == 'D') break;
    }
    ::close(fd);
    return ok;
}

// Runs once(i) count times in a row and divides the totals by count. The first failure ends the
// series with ok still false, so a partial series yields no figures. Count must be above zero.
template <typename F>
Rate Measure(int count, F once) {
    Rate rate;
    // The three starting values are taken right before the loop, to keep set-up work out of the
    // differences.
    const double wall = WallSeconds(), cpu = CpuSeconds();
    const long switches = ContextSwitches();
    for (int i = 0; i < count; ++i) {
        if (!once(i)) return rate;
    }
    const double wallUsed = WallSeconds() - wall, cpuUsed = CpuSeconds() - cpu;
    rate.perSecond = count / wallUsed;
    // For example, 0.05 s of CPU over 500 purchases is 50000 us / 500 = 100 us each.
    rate.cpuUsPerTransaction = cpuUsed * 1e6 / count;
    rate.switchesPerTransaction = static_cast<double>(ContextSwitches() - switches) / count;
    rate.ok = true;
    return rate;
}

// Starts a simulator that follows kScript on the given link. The result is null when it cannot
// start, so callers test it before asking for a port or path.
std::unique_ptr<sim::TerminalSimulator> StartTerminal(sim::TerminalLink link) {
    sim::TerminalOptions options;
    options.link = link;
    std::string error;
    sim::Scenario::Parse(kScript, options.scenario, error);
    options.haveScenario = true;
    auto terminal = std::make_unique<sim::TerminalSimulator>(std::move(options));
    if (!terminal->Start()) return nullptr;
    return terminal;
}

// Takes its own copy to sort, so the caller's samples keep their order. The position is rounded
// down without interpolation: with 500 samples the median is element 249 (0.5 * 499 = 249.5) and
// p99 is element 494 (0.99 * 499 = 494.01).
double Percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * (values.size() - 1))];
}

// The widths here and in PrintHeader must match. The rule under the header is two dashes wider per
// column, 52 for 50, to cover the spaces beside the text.
void Row(const char* figure, const std::string& koru, const std::string& reference, const std::string& ratio) {
    std::printf("| %-50s | %-22s | %-28s | %-9s |\n", figure, koru.c_str(), reference.c_str(), ratio.c_str());
}

// The format must take exactly one double. Text beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void PrintHeader() {
    std::printf("\n| %-50s | %-22s | %-28s | %-9s |\n", "figure", "koru", "reference", "ratio");
    std::printf("|%s|%s|%s|%s|\n", std::string(52, '-').c_str(), std::string(24, '-').c_str(),
                std::string(30, '-').c_str(), std::string(11, '-').c_str());
}

void PrintRouterRows(const Rate& koru, const Rate& raw) {
    // Without both series there is no ratio to show, so all three rows are left out.
    if (!koru.ok || !raw.ok) return;
    Row("router purchase round trip, transactions/s", Format("%.0f /s", koru.perSecond),
        Format("raw socket client %.0f /s", raw.perSecond), Format("%.2f", koru.perSecond / raw.perSecond));
    Row("router purchase, CPU per transaction", Format("%.0f us", koru.cpuUsPerTransaction),
        Format("raw socket client %.0f us", raw.cpuUsPerTransaction),
        Format("%.2f", koru.cpuUsPerTransaction / raw.cpuUsPerTransaction));
    Row("router purchase, context switches per transaction", Format("%.1f", koru.switchesPerTransaction),
        Format("raw socket client %.1f", raw.switchesPerTransaction),
        Format("%.2f", koru.switchesPerTransaction / raw.switchesPerTransaction));
}

// The router purchases and the raw client only, `count` of each, so that a profiler run
// over the process (perf record, strace -c) sees nothing else.
int RouterOnly(const std::string& folder, int count) {
    auto router = StartTerminal(sim::TerminalLink::Router);
    if (!router) return 2;
    WriteSettings(folder, RouterLink(router->Port()));
    Rate koru, raw;
    {
        // The inner scope closes and releases the control before the raw client starts, so the two
        // series do not overlap.
        BenchSession session;
        if (!session.Created() || !session.Open()) return std::fprintf(stderr, "router open failed\n"), 2;
        koru = Measure(count, [&](int i) { return session.Purchase(1000 + i); });
    }
    // The raw client replays the last transfer message the control sent, so both sides send a
    // request of the same size and form.
    std::string transfer;
    for (const std::string& m : router->Received())
        if (!m.empty() && m[0] == 'Q') transfer = m;
    raw = Measure(count, [&](int) { return RawPurchase(router->Port(), transfer); });
    router->Stop();
    PrintHeader();
    PrintRouterRows(koru, raw);
    return koru.ok && raw.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int routerOnly = 0;
    // atoi gives 0 for text that is not a number, so a bad count falls through to the usage
    // message below, as does 0 or a negative count.
    if (argc == 3 && std::string(argv[1]) == "--router-only") routerOnly = std::atoi(argv[2]);
    if (argc != 1 && routerOnly <= 0) {
        std::fprintf(stderr, "usage: koru-bench [--router-only COUNT]\n");
        return 2;
    }
    char pattern[] = "/tmp/koru-bench-XXXXXX";
    // mkdtemp writes the real name into pattern, which is why folder is copied from it afterwards.
    if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) return 2;
    const std::string folder = pattern;
    // Registration has to precede the first session, since BenchSession looks the control up by
    // its ProgID.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) || FAILED(DllRegisterServer())) return 2;
    if (routerOnly > 0) {
        const int status = RouterOnly(folder, routerOnly);
        // The session ended inside RouterOnly; what it left queued is handled before the apartment
        // closes.
        PumpMessages(0);
        CoUninitialize();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return status;
    }
    std::printf("koru-bench: measuring (about a minute)...\n");
    std::fflush(stdout);

    // Router link against the simulator, and the raw client against the same simulator.
    auto router = StartTerminal(sim::TerminalLink::Router);
    if (!router) return 2;
    WriteSettings(folder, RouterLink(router->Port()));
    Rate routerKoru, routerRaw;
    // Taken with the simulator already running, so the difference to rssOpen leaves out the
    // simulator's start.
    long rssBefore = ResidentKiB(), rssOpen = 0;
    double idleCpuRouterMs = -1;
    {
        BenchSession session;
        if (!session.Created() || !session.Open()) return std::fprintf(stderr, "router open failed\n"), 2;
        rssOpen = ResidentKiB();
        // A short idle time first lets work left over from opening finish outside the measured
        // span.
        session.Idle(200);
        const double idleStart = CpuSeconds();
        session.Idle(kIdleMs);
        // Seconds to milliseconds over the full idle span: 0.0004 s of CPU shows as 0.40 ms.
        idleCpuRouterMs = (CpuSeconds() - idleStart) * 1000;
        routerKoru = Measure(kRouterPurchases, [&](int i) { return session.Purchase(1000 + i); });
    }
    std::string transfer;
    for (const std::string& m : router->Received())
        if (!m.empty() && m[0] == 'Q') transfer = m;
    // Same count and same simulator as the control's series, but a new connection for each
    // purchase.
    routerRaw = Measure(kRouterPurchases, [&](int) { return RawPurchase(router->Port(), transfer); });
    router->Stop();
    router.reset();

    // The journal's cost: router purchases without it, with it on a tmpfs, and with it on
    // the disk of the build folder (where this program lives), each on a session of its own.
    const std::string tmpfsJournal = "/dev/shm/koru-bench-journal-" + std::to_string(::getpid()) + ".log";
    const std::string diskJournal =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/koru-bench-journal.log";
    // Each starts with ok false, so if a session fails to open and the loop breaks off, the
    // journal rows are not printed at all.
    Rate journalOff, journalTmpfs, journalDisk;
    if (auto terminal = StartTerminal(sim::TerminalLink::Router)) {
        struct Run {
            Rate* rate;
            std::string journal;
        } runs[] = {{&journalOff, ""}, {&journalTmpfs, tmpfsJournal}, {&journalDisk, diskJournal}};
        for (const Run& run : runs) {
            // The settings are written before the session is created, so each of the three
            // sessions starts with its own journal choice.
            WriteSettings(folder, RouterLink(terminal->Port()), run.journal);
            BenchSession session;
            if (!session.Created() || !session.Open()) break;
            *run.rate = Measure(kJournalPurchases, [&](int i) { return session.Purchase(2000 + i); });
        }
        terminal->Stop();
    }
    // Removal uses the error_code form, so a journal that was never created does not raise an
    // exception.
    for (const std::string& journal : {tmpfsJournal, diskJournal}) {
        std::error_code ignored;
        std::filesystem::remove(journal, ignored);
    }

    // Latency from the terminal's last byte of the result to the OnLocalMode handler.
    std::vector<double> latencyUs;
    {
        // Declared before the session, so it is destroyed after it. That order matters: the
        // terminal's Stop waits for its connection to end, and the session's destructor is what
        // closes the control.
        RawRouterTerminal raw;
        if (!raw.Start()) return 2;
        WriteSettings(folder, RouterLink(raw.Port()));
        BenchSession session;
        if (session.Created() && session.Open()) {
            for (int i = 0; i < kLatencySamples; ++i) {
                if (!session.Purchase(500 + i)) break;
                // Both times come from the steady clock of this process, so they can be subtracted
                // directly. Purchase has returned, so the handler's time belongs to this round;
                // nanoseconds / 1000 gives microseconds.
                latencyUs.push_back((session.LastLocalModeNs() - raw.LastResultNs()) / 1000.0);
            }
        }
    }

    // Serial link on a pseudo-terminal.
    Rate serialKoru;
    // Stays at -1 if the serial session does not open, which the table's check treats as missed.
    double idleCpuSerialMs = -1;
    double wireMs = 0;
    auto serial = StartTerminal(sim::TerminalLink::Serial);
    if (serial) {
        WriteSettings(folder, "[MSGROUTER]\nMsgRouterOn=0\n[TERMINAL]\nComPort=1\n[PORTS]\nCOM1=" +
                                  serial->SlavePath() + "\n");
        BenchSession session;
        if (session.Created() && session.Open()) {
            session.Idle(200);
            const double idleStart = CpuSeconds();
            session.Idle(kIdleMs);
            idleCpuSerialMs = (CpuSeconds() - idleStart) * 1000;
            serialKoru = Measure(kSerialPurchases, [&](int i) { return session.Purchase(1000 + i); });
        }
        // Bytes of one purchase on the line: each frame with DLE STX, DLE ETX and LRC, then
        // ACK and EOT; at 9600 baud a byte takes ten bit times.
        std::size_t bytes = 0;
        std::string q;
        for (const std::string& m : serial->Received())
            if (!m.empty() && m[0] == 'Q') q = m;
        const std::string d = "D 003************1234;20261222101500;1;001;000001654321;1234;00000001000;;";
        // The four entries are the transfer, two messages of 4 bytes and the result. Each gains 5
        // bytes of framing and 2 of line control, so a 4-byte message takes 11 bytes on the line.
        for (std::size_t length : {q.size(), std::size_t{4}, std::size_t{4}, d.size()}) bytes += length + 5 + 2;
        // Eleven bytes are 110 bit times, or about 11.5 ms at 9600 baud. A pseudo-terminal does
        // not impose this time, so it is calculated and not measured.
        wireMs = bytes * 10.0 / 9600 * 1000;
        serial->Stop();
    }

    const std::vector<CodecFigure> codec = RunCodecBenchmarks(0.3);
    // All sessions have left their scopes by now, which has to be so before CoUninitialize.
    PumpMessages(0);
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    PrintHeader();
    PrintRouterRows(routerKoru, routerRaw);
    if (serialKoru.ok) {
        Row("serial purchase round trip (pty), per transaction", Format("%.2f ms", 1000.0 / serialKoru.perSecond),
            "protocol waits 0 ms", "-");
        // The ratio is measured time over calculated wire time: a value of 0.1 means the round
        // trip took a tenth of what the line alone would need.
        Row("", Format("%.0f /s", serialKoru.perSecond), Format("wire time at 9600 Bd %.0f ms", wireMs),
            Format("%.3f", (1000.0 / serialKoru.perSecond) / wireMs));
        Row("serial purchase, CPU per transaction", Format("%.0f us", serialKoru.cpuUsPerTransaction), "-", "-");
    }
    if (!latencyUs.empty()) {
        Row("last result byte to OnLocalMode, median", Format("%.0f us", Percentile(latencyUs, 0.5)), "-", "-");
        Row("last result byte to OnLocalMode, p99", Format("%.0f us", Percentile(latencyUs, 0.99)), "-", "-");
    }
    // All three series are needed, because both journal rows are differences from the run without
    // a journal.
    if (journalOff.ok && journalTmpfs.ok && journalDisk.ok) {
        const double offUs = 1e6 / journalOff.perSecond;
        for (const auto& [label, rate] : {std::pair<const char*, Rate>{"router purchase, journal on tmpfs", journalTmpfs},
                                          std::pair<const char*, Rate>{"router purchase, journal on build disk", journalDisk}}) {
            const double us = 1e6 / rate.perSecond;
            // 250 transactions/s are 4000 us each; against 3800 us without a journal the row shows
            // +200 us.
            Row(label, Format("%.0f us per transaction", us), Format("no journal %.0f us", offUs),
                Format("%+.0f us", us - offUs));
            Row("", Format("%.0f us CPU", rate.cpuUsPerTransaction),
                Format("no journal %.0f us CPU", journalOff.cpuUsPerTransaction),
                Format("%+.0f us", rate.cpuUsPerTransaction - journalOff.cpuUsPerTransaction));
        }
    }
    // No test for -1 is needed here, since main has already returned if the router session failed
    // to open.
    Row("CPU of an open idle session over 10 s, router", Format("%.2f ms", idleCpuRouterMs), "target under 1 ms",
        idleCpuRouterMs < 1 ? "met" : "MISSED");
    Row("CPU of an open idle session over 10 s, serial", Format("%.2f ms", idleCpuSerialMs), "target under 1 ms",
        idleCpuSerialMs >= 0 && idleCpuSerialMs < 1 ? "met" : "MISSED");
    Row("resident memory with an open session", Format("%.0f KiB", static_cast<double>(rssOpen)),
        Format("before the control %.0f KiB", static_cast<double>(rssBefore)),
        Format("+%.0f KiB", static_cast<double>(rssOpen - rssBefore)));
    // The reference is looked up by name before the rows are printed, so it need not come first in
    // the list.
    double memcpyRate = 0;
    for (const CodecFigure& f : codec)
        if (f.name.rfind("memcpy", 0) == 0) memcpyRate = f.bytesPerSecond;
    for (const CodecFigure& f : codec) {
        if (f.name.rfind("memcpy", 0) == 0) continue;
        // If no memcpy figure was found the rate is 0, and the ratio prints as 0 instead of
        // dividing by it.
        Row(f.name.c_str(), Format("%.0f MB/s", f.bytesPerSecond / 1e6), Format("memcpy %.0f MB/s", memcpyRate / 1e6),
            Format("%.3f", memcpyRate > 0 ? f.bytesPerSecond / memcpyRate : 0));
        Row("", Format("%.0f ns per message", f.nsPerOperation), "", "");
    }
    return 0;
}
