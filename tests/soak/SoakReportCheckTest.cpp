#include "SoakReportCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/TempDir.h"

namespace {

class SoakReportCheckTest : public ::testing::Test {
protected:
    void SetUp() override { check.Start(folder.File("report.txt")); }
    // Appends as the component does, a line or a piece of one at a time.
    void Append(const std::string& text) {
        std::ofstream out(folder.File("report.txt"), std::ios::binary | std::ios::app);
        out << text;
    }

    TempDir folder;
    SoakReportCheck check;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(SoakReportCheckTest, ALineBeingWrittenIsReadWholeOnceItsEndHasCome) {
    check.Expect("01 RECON 000001654321 1");
    Append("01 RECON 000001654321 1\r\n01 RECON 0000");
    SoakReportCheck::Findings first = check.Read();
    EXPECT_EQ(first.unexpected, Lines{});
    Append("01654321 2\r\n");
    SoakReportCheck::Findings second = check.Read();
    // The line's two pieces are one line, not two lines of no reconciliation.
    EXPECT_EQ(second.unexpected, Lines{"01 RECON 000001654321 2"});
    EXPECT_EQ(check.Unexpected(), 1);
}

TEST_F(SoakReportCheckTest, EachWrongLineIsFoundAtTheReadAfterIt) {
    check.Expect("01 RECON 000002654321 1");
    check.Expect("01 RECON 000002654321 2");
    Append("01 RECON 000002654321 1\n01 RECON 000002654321 2\n");
    EXPECT_EQ(check.Read().unexpected, Lines{});
    // A failed reconciliation's line, then a line of a completed one written again.
    Append("01 RECON 000003654321 1\n01 RECON 000002654321 2\n");
    const SoakReportCheck::Findings later = check.Read();
    EXPECT_EQ(later.unexpected, Lines{"01 RECON 000003654321 1"});
    EXPECT_EQ(later.duplicated, Lines{"01 RECON 000002654321 2"});
    EXPECT_EQ(check.EndSession().lost, Lines{});
    EXPECT_EQ(check.Found(), 2);
    EXPECT_EQ(check.Duplicated(), 1);
}

TEST_F(SoakReportCheckTest, TheSessionsEndFindsTheLostLinesAndStartsTheNextSessionEmpty) {
    check.Expect("01 RECON 000004654321 1");
    check.Expect("01 RECON 000004654321 2");
    Append("01 RECON 000004654321 1\n");
    EXPECT_EQ(check.EndSession().lost, Lines{"01 RECON 000004654321 2"});
    // The next session expects other lines; the old ones are neither lost again nor expected.
    check.Expect("01 RECON 000005654321 1");
    Append("01 RECON 000005654321 1\n01 RECON 000004654321 2\n");
    const SoakReportCheck::Findings next = check.EndSession();
    EXPECT_EQ(next.lost, Lines{});
    EXPECT_EQ(next.unexpected, Lines{"01 RECON 000004654321 2"});
    EXPECT_EQ(check.Expected(), 3);
    EXPECT_EQ(check.Lost(), 1);
}

TEST_F(SoakReportCheckTest, LinesBeyondTheSessionsRoomAreCountedNotLost) {
    for (std::size_t i = 0; i < SoakReportCheck::kMaxLines + 3; ++i) Append("junk " + std::to_string(i) + "\n");
    const SoakReportCheck::Findings findings = check.Read();
    EXPECT_EQ(findings.unexpected.size(), SoakReportCheck::kMaxLines);
    EXPECT_EQ(findings.unrecorded, 3);
}
