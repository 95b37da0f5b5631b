/*
 * Checks the trace lines a soak run keeps for one transaction: Begin writes a naming line and
 * starts the capture, traced lines and direct debug output follow, and Print puts what was kept on
 * stderr under a title. The fixture points the shared logger at a temporary folder, so the first
 * test can compare the same lines in the capture and in the logger's file. The other tests fill
 * the capture past its number of lines and past the length of one line.
 */
#include "SoakTraceCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/TempDir.h"
#include "platform/DebugOutput.h"
#include "support/Logger.h"

namespace {

class SoakTraceCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::Instance().Init(folder.Path().c_str(), "soak_", 3); }
    // The logger is one instance for the whole process, so it is shut down and initialised again
    // here, before the fixture's members are destroyed; later tests then do not start with this
    // folder.
    void TearDown() override {
        Logger::Instance().Shutdown();
        Logger::Instance().Init("", "", 0);
    }
    // Only one stderr capture can be open at a time in googletest, so calls to this must not be
    // nested.
    std::string Printed(const std::string& title) {
        ::testing::internal::CaptureStderr();
        capture.Print(title);
        return ::testing::internal::GetCapturedStderr();
    }

    TempDir folder;
    SoakTraceCapture capture;
};

}  // namespace

TEST_F(SoakTraceCaptureTest, TheNamingLineStartsTheTransactionsLinesInTheCaptureAndInTheDayFile) {
    Trace(3, "line of the transaction before");
    capture.Begin("7 of 9: purchase (none, serial), seed 5");
    Trace(3, "line of transaction 7");
    const std::string printed = Printed("tx 7");
    // The two lines are the naming line and the one traced after Begin; the line traced before
    // Begin is not counted.
    EXPECT_NE(printed.find("tx 7: 2 trace lines\n"), std::string::npos) << printed;
    const std::size_t naming = printed.find("koru-soak: transaction 7 of 9: purchase (none, serial), seed 5");
    ASSERT_NE(naming, std::string::npos) << printed;
    EXPECT_LT(naming, printed.find("line of transaction 7"));
    EXPECT_EQ(printed.find("line of the transaction before"), std::string::npos) << printed;
    Logger::Instance().Shutdown();
    // The day file has the same line, after the lines of the transaction before.
    std::string day;
    // Joining the files found in the folder spares the test from knowing how the logger names its
    // file.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) day += folder.Read(entry.path().filename());
    const std::size_t inFile = day.find("koru-soak: transaction 7 of 9: purchase (none, serial), seed 5");
    ASSERT_NE(inFile, std::string::npos) << day;
    EXPECT_LT(day.find("line of the transaction before"), inFile);
    EXPECT_LT(inFile, day.find("line of transaction 7"));
}

TEST_F(SoakTraceCaptureTest, TheNamingLineIsKeptWhenTheLinesAfterItOverflow) {
    capture.Begin("3 of 3: reconciliation (none, serial), seed 1");
    const std::size_t total = SoakTraceCapture::kMaxLines + 5;
    for (std::size_t i = 0; i < total; ++i) Trace(3, "line %zu", i);
    const std::string printed = Printed("tx 3");
    EXPECT_NE(printed.find("koru-soak: transaction 3 of 3"), std::string::npos);
    EXPECT_NE(printed.find("(5 after the first not kept)"), std::string::npos) << printed.substr(0, 200);
    EXPECT_EQ(printed.find(" line 4\n"), std::string::npos);
    EXPECT_NE(printed.find(" line 5\n"), std::string::npos);
    EXPECT_NE(printed.find(" line " + std::to_string(total - 1) + "\n"), std::string::npos);
}

TEST_F(SoakTraceCaptureTest, ALineLongerThanASlotIsCutAndMarked) {
    capture.Begin("1 of 1: send data (none, serial), seed 2");
    capture.Restart();
    platform::OutputDebugStringA(std::string(3000, 'x').c_str());
    const std::string printed = Printed("tx 1");
    EXPECT_NE(printed.find("x ...\n"), std::string::npos);
    // The mark alone would not prove that the rest was dropped; the size does, with 100 characters
    // spare for the title and other short text.
    EXPECT_LT(printed.size(), SoakTraceCapture::kLineSize + 100);
}
