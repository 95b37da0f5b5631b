// The memory of a soak run, per link, over the second half of its transactions: the slope
// of the least-squares line through one sample per transaction of the process's resident
// memory, of its heap in use, and of the simulator process's resident memory. Sums only,
// so sampling after every transaction takes no memory of its own. Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class SoakMemory {
public:
    // Growth per transaction, of resident memory and of the heap in use, above which the run
    // fails: a leak of the smallest record per transaction shows above it, a page now and
    // then does not.
    static constexpr double kGrowthLimitPerTransaction = 16.0;
    // Fewer samples than this leave single pages too heavy to judge the slope.
    static constexpr long long kMinSamples = 200;

    void SetSimulator(int pid) { m_simulatorPid = pid; }
    // After transaction `transaction` (counted over the run), the phaseDone-th of its link's
    // phaseTransactions: sampled over the second half only.
    void Sample(bool router, int transaction, int phaseDone, int phaseTransactions);
    // Prints the link's figures; the texts of its violations.
    std::vector<std::string> Report(bool router) const;

private:
    struct Fit {
        long long samples = 0;
        int first = 0;
        int last = 0;
        double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
        void Add(int transaction, std::size_t bytes);
        double BytesPerTransaction() const;
    };
    struct Link {
        Fit resident;
        Fit heap;
        Fit simulator;
    };

    int m_simulatorPid = -1;
    Link m_links[2];  // serial link, router link
};
