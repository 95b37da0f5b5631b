/*
 * Turns one memory reading per transaction into a growth rate per link and judges it against a
 * limit. Sample feeds three running fits, and Report derives their slopes, prints them and hands
 * back a text for each one over the limit. SetSimulator must come before the first Sample, or the
 * simulator's fit stays empty.
 */
#include "SoakMemory.h"

#include <cstdio>
#include <utility>

#include "ProcessStats.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

}  // namespace

void SoakMemory::Fit::Add(int transaction, std::size_t bytes) {
    // A reading of 0 stands for a failed one; taken as a sample it would bend the line.
    if (bytes == 0) return;
    if (samples == 0) first = transaction;
    last = transaction;
    ++samples;
    const double x = transaction;
    const double y = static_cast<double>(bytes);
    sumX += x;
    sumY += y;
    sumXX += x * x;
    sumXY += x * y;
}

// Least-squares slope from the sums alone. Samples (1, 100), (2, 116), (3, 132) give a spread of
// 3*14 - 6*6 = 6 and (3*728 - 6*348) / 6 = 16 bytes. Fewer than two samples, or one x repeated,
// have no slope and give 0.
double SoakMemory::Fit::BytesPerTransaction() const {
    const double n = static_cast<double>(samples);
    const double spread = n * sumXX - sumX * sumX;
    return samples < 2 || spread == 0 ? 0.0 : (n * sumXY - sumX * sumY) / spread;
}

void SoakMemory::Sample(bool router, int transaction, int phaseDone, int phaseTransactions) {
    // Of 500 transactions, 251 to 500 are sampled, which leaves warm-up growth out of the slope.
    if (kSanitizerBuild || phaseDone <= phaseTransactions / 2) return;
    Link& link = m_links[router ? 1 : 0];
    link.resident.Add(transaction, ProcessStats::ResidentBytes());
    link.heap.Add(transaction, ProcessStats::HeapInUseBytes());
    link.simulator.Add(transaction, ProcessStats::ResidentBytesOf(m_simulatorPid));
}

std::vector<std::string> SoakMemory::Report(bool router) const {
    const char* name = router ? "router" : "serial";
    if (kSanitizerBuild) {
        if (!router) {
            std::printf("memory: not measured in a sanitizer build, which holds freed memory back"
                        " (LeakSanitizer checks for leaks at exit)\n");
        }
        return {};
    }
    const Link& link = m_links[router ? 1 : 0];
    if (link.resident.samples == 0) return {};
    const double resident = link.resident.BytesPerTransaction();
    const double heap = link.heap.BytesPerTransaction();
    std::printf("memory, %s link, per transaction over transactions %d to %d: resident %+.1f bytes, heap in use"
                " %+.1f bytes (limit %.0f each",
                name, link.resident.first, link.resident.last, resident, heap, kGrowthLimitPerTransaction);
    const bool judged = link.resident.samples >= kMinSamples;
    if (!judged) std::printf("; not judged: fewer than %lld transactions", kMinSamples);
    std::printf("); simulator process resident %+.1f bytes\n", link.simulator.BytesPerTransaction());
    std::vector<std::string> violations;
    if (!judged) return violations;
    for (const auto& [what, slope] : {std::pair<const char*, double>{"resident memory", resident}, {"heap in use", heap}}) {
        // Only growth counts: a shrinking process has a negative slope and passes.
        if (slope <= kGrowthLimitPerTransaction) continue;
        char text[160];
        std::snprintf(text, sizeof text, "%s grew by %.1f bytes per transaction on the %s link", what, slope, name);
        violations.push_back(text);
    }
    return violations;
}
