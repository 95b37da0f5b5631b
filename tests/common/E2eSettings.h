// What the end-to-end tests of the koru program share: the koru.ini of a run against the
// terminal and host simulators on either link, and a fixture that checks afterwards that
// the simulators' threads and descriptors are gone.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/ProcessCounts.h"
#include "common/TempDir.h"

// The trace log and the reconciliation report go into `folder`; `serial` chooses the pty at
// `ptyPath`, else the router at `routerPort`.
std::string E2eIni(const TempDir& folder, bool serial, const std::string& ptyPath, int routerPort, int hostPort,
                   int traceLevel);

template <typename Base = ::testing::Test>
class SimulatorCountsTest : public Base {
protected:
    void SetUp() override { m_baseline = BaselineCounts(); }
    void TearDown() override {
        ProcessCounts after;
        CountsBackTo(m_baseline, after);
        EXPECT_EQ(after.threads, m_baseline.threads) << "simulator threads left running";
        EXPECT_EQ(after.descriptors, m_baseline.descriptors) << "descriptors left open";
    }

private:
    ProcessCounts m_baseline;
};
