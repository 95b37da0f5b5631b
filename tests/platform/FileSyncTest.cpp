/*
 * Runs the durable file functions on real files in a temporary folder while the sys hooks make
 * chosen system calls fail or move only a few bytes. The fixture clears those faults around each
 * test and compares the process counts before and after, so a test has to give back what it
 * opened.
 */
#include "platform/FileSync.h"

#include <gtest/gtest.h>
#include <errno.h>

#include <string>

#include "common/ProcessCounts.h"
#include "common/TempDir.h"
#include "platform/posix/Syscall.h"

namespace {

namespace sys = platform::sys;

class FileSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        baseline = BaselineCounts();
        sys::ResetFaults();
    }
    void TearDown() override {
        // Drops faults that were armed but never reached, before the counts are taken.
        sys::ResetFaults();
        ProcessCounts now;
        EXPECT_TRUE(CountsBackTo(baseline, now)) << now << " (was " << baseline << ")";
    }
    ProcessCounts baseline;
    TempDir dir;
};

TEST_F(FileSyncTest, AppendsWholeDataThroughShortWritesAndInterruptionsAndReportsItsSize) {
    dir.Write("f", "abc");
    std::size_t size = 0;
    int error = 0;
    platform::DurableFile file = platform::OpenDurableFile(dir.File("f").c_str(), &size, &error);
    ASSERT_NE(file, platform::NO_DURABLE_FILE);
    EXPECT_EQ(size, 3u);
    sys::LimitTransfer(sys::Call::Write, 3);
    sys::FailCall(sys::Call::Write, 2, EINTR);
    EXPECT_TRUE(platform::WriteDurableFile(file, "0123456789", 10, &error));
    // Ten bytes at 3 a call take four writes (3, 3, 3, 1), and the interrupted second call makes a
    // fifth.
    EXPECT_GE(sys::CallCount(sys::Call::Write), 5);
    sys::FailCall(sys::Call::Fdatasync, 1, EINTR);
    EXPECT_TRUE(platform::SyncDurableFile(file, &error)) << "an interrupted flush is retried";
    // Unlike EINTR this is not retried: the flush fails and hands the error on.
    sys::FailCall(sys::Call::Fdatasync, 1, EIO);
    EXPECT_FALSE(platform::SyncDurableFile(file, &error));
    EXPECT_EQ(error, EIO);
    // The 1 counts from here and not from the start of the test: earlier writes do not use it up.
    sys::FailCall(sys::Call::Write, 1, ENOSPC);
    EXPECT_FALSE(platform::WriteDurableFile(file, "x", 1, &error));
    EXPECT_EQ(error, ENOSPC);
    platform::CloseDurableFile(file);
    EXPECT_EQ(dir.Read("f"), "abc0123456789");
}

TEST_F(FileSyncTest, OpenAndRenameFailuresKeepTheOsError) {
    std::size_t size = 0;
    int error = 0;
    EXPECT_EQ(platform::OpenDurableFile(dir.File("none/f").c_str(), &size, &error), platform::NO_DURABLE_FILE);
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(platform::DurableFileErrorText(error).empty());
    dir.Write("a", "1");
    EXPECT_FALSE(platform::RenameDurableFile(dir.File("missing").c_str(), dir.File("b").c_str(), &error));
    EXPECT_EQ(error, ENOENT);
    // The injected failure leaves "a" in place, so the next rename can still succeed.
    sys::FailCall(sys::Call::Rename, 1, EACCES);
    EXPECT_FALSE(platform::RenameDurableFile(dir.File("a").c_str(), dir.File("b").c_str(), &error));
    EXPECT_EQ(error, EACCES);
    EXPECT_TRUE(platform::RenameDurableFile(dir.File("a").c_str(), dir.File("b").c_str(), &error));
    EXPECT_EQ(dir.Read("b"), "1");
}

TEST_F(FileSyncTest, ReadsTheTailOfAFileAndAMissingFileAsEmpty) {
    dir.Write("f", "0123456789");
    std::string text;
    int error = 0;
    ASSERT_TRUE(platform::ReadDurableFileTail(dir.File("f").c_str(), 4, text, &error));
    EXPECT_EQ(text, "6789");
    // The file now takes several reads, and a limit above its size gives all of it.
    sys::LimitTransfer(sys::Call::Read, 3);
    ASSERT_TRUE(platform::ReadDurableFileTail(dir.File("f").c_str(), 100, text, &error));
    EXPECT_EQ(text, "0123456789");
    // The text still holds the previous result, so a missing file must empty it as well as report
    // success.
    EXPECT_TRUE(platform::ReadDurableFileTail(dir.File("none").c_str(), 100, text, &error));
    EXPECT_TRUE(text.empty());
    sys::FailCall(sys::Call::Read, 1, EIO);
    EXPECT_FALSE(platform::ReadDurableFileTail(dir.File("f").c_str(), 100, text, &error));
    EXPECT_EQ(error, EIO);
}

}  // namespace
