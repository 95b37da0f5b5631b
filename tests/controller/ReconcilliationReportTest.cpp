#include "controller/ReconcilliationReport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/TempDir.h"

namespace {

LinkMessage Block(const std::string& bytes) {
    LinkMessage message{};
    message.length = static_cast<std::int32_t>(bytes.size());
    std::memcpy(message.data, bytes.data(), bytes.size());
    return message;
}

const std::string FS = "\x1C";

class ReconcilliationReportTest : public ::testing::Test {
protected:
    void SetUp() override { dir.Write("koru.ini", "[KORU]\nReconcilliationReportFile=" + dir.File("recon.txt") + "\n"); }
    std::string Report() { return dir.Read("recon.txt"); }

    TempDir dir{true};
};

TEST_F(ReconcilliationReportTest, BlocksBecomeTaggedLines) {
    struct Case {
        const char* what;
        std::string block;
        std::string expected;
    } cases[] = {
        {"last block, two lines", "I012" + std::string("0000000") + "ABC" + FS + "DEF", "01 ABC\n01 DEF\n"},
        {"not the last block: no final line end", "I011" + std::string("0000000") + "ABC" + FS + "DEF",
         "01 ABC\n01 DEF"},
        {"text ending with FS gives an empty line", "I012" + std::string("0000000") + "ABC" + FS, "01 ABC\n\n"},
        {"no text after position 10", "I0120000000", "01 \n"},
        {"every line carries its own iCode", "I032" + std::string("0000000") + "X" + FS + "Y" + FS + "Z",
         "03 X\n03 Y\n03 Z\n"},
    };
    for (const Case& c : cases) {
        std::remove(dir.File("recon.txt").c_str());
        StoreReconcilliationData(Block(c.block));
        EXPECT_EQ(Report(), c.expected) << c.what;
    }
}

TEST_F(ReconcilliationReportTest, LineSplitAcrossBlocksContinuesOnTheSameFileLine) {
    StoreReconcilliationData(Block("I011" + std::string("0000000") + "FIRST" + FS + "HAL"));
    StoreReconcilliationData(Block("I012" + std::string("0000000") + "F" + FS + "LAST"));
    EXPECT_EQ(Report(), "01 FIRST\n01 HAL01 F\n01 LAST\n");
}

TEST_F(ReconcilliationReportTest, AppendsAndNeverTruncates) {
    dir.Write("recon.txt", "earlier report\n");
    StoreReconcilliationData(Block("I052" + std::string("0000000") + "NEW"));
    EXPECT_EQ(Report(), "earlier report\n05 NEW\n");
}

TEST_F(ReconcilliationReportTest, WithoutSettingOrWithUnopenableFileNothingIsWritten) {
    dir.Write("koru.ini", "[KORU]\nTraceLevel=0\n");
    StoreReconcilliationData(Block("I0120000000ABC"));
    EXPECT_FALSE(std::ifstream(dir.File("recon.txt")).good());

    dir.Write("koru.ini", "[KORU]\nReconcilliationReportFile=" + dir.File("no/such/folder/recon.txt") + "\n");
    StoreReconcilliationData(Block("I0120000000ABC"));
    EXPECT_FALSE(std::ifstream(dir.File("no/such/folder/recon.txt")).good());
}

}  // namespace
