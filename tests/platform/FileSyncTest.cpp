/*
 * Runs the durable-file calls against real files in a temporary folder, with faults injected at
 * the system-call layer where the disk would not fail by itself. The fixture clears the faults and
 * takes the process counts before a test, then clears and compares them afterwards, so a test has
 * to close or unlock what it opened. A failure is judged by its return value together with the
 * error code. The lock is tried from a second handle and from a forked child, since it has to hold
 * between processes too.
 */
#include "platform/FileSync.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/ProcessCounts.h"
#include "common/TempDir.h"
#include "platform/PrivateFile.h"
#include "platform/posix/Syscall.h"

namespace {

namespace sys = platform::sys;

class FileSyncTest : public ::testing::Test {
protected:
    // The temporary folder is a member, so it already exists when the baseline is taken and is
    // removed only after TearDown. It therefore does not disturb the comparison.
    void SetUp() override {
        baseline = BaselineCounts();
        sys::ResetFaults();
    }
    void TearDown() override {
        // Limits and faults are set through free functions, not on an object of the test, so what
        // one test leaves behind would reach the next.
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
    // At most 3 bytes per write turns the 10 bytes into 3+3+3+1, four writes that succeed. The
    // second attempt is interrupted and has to be repeated, which makes the five calls expected
    // below.
    sys::LimitTransfer(sys::Call::Write, 3);
    sys::FailCall(sys::Call::Write, 2, EINTR);
    EXPECT_TRUE(platform::WriteDurableFile(file, "0123456789", 10, &error));
    EXPECT_GE(sys::CallCount(sys::Call::Write), 5);
    sys::FailCall(sys::Call::Fdatasync, 1, EINTR);
    EXPECT_TRUE(platform::SyncDurableFile(file, &error)) << "an interrupted flush is retried";
    // The index counts from the FailCall, not from the start of the test: 1 means the next flush.
    // Unlike EINTR, EIO is not retried but handed to the caller.
    sys::FailCall(sys::Call::Fdatasync, 1, EIO);
    EXPECT_FALSE(platform::SyncDurableFile(file, &error));
    EXPECT_EQ(error, EIO);
    sys::FailCall(sys::Call::Write, 1, ENOSPC);
    EXPECT_FALSE(platform::WriteDurableFile(file, "x", 1, &error));
    EXPECT_EQ(error, ENOSPC);
    platform::CloseDurableFile(file);
    // The original "abc" shows that opening neither truncates nor overwrites. The "x" is absent
    // because its write failed before it stored a byte.
    EXPECT_EQ(dir.Read("f"), "abc0123456789");
}

TEST_F(FileSyncTest, OpenAndRenameFailuresKeepTheOsError) {
    std::size_t size = 0;
    int error = 0;
    // The folder "none" does not exist, and opening does not create it. ENOENT has to come through
    // unchanged.
    EXPECT_EQ(platform::OpenDurableFile(dir.File("none/f").c_str(), &size, &error), platform::NO_DURABLE_FILE);
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(platform::DurableFileErrorText(error).empty());
    dir.Write("a", "1");
    EXPECT_FALSE(platform::RenameDurableFile(dir.File("missing").c_str(), dir.File("b").c_str(), &error));
    EXPECT_EQ(error, ENOENT);
    // The injected failure leaves "a" where it was and is used up by that one call, so the same
    // rename succeeds right after it.
    sys::FailCall(sys::Call::Rename, 1, EACCES);
    EXPECT_FALSE(platform::RenameDurableFile(dir.File("a").c_str(), dir.File("b").c_str(), &error));
    EXPECT_EQ(error, EACCES);
    EXPECT_TRUE(platform::RenameDurableFile(dir.File("a").c_str(), dir.File("b").c_str(), &error));
    EXPECT_EQ(dir.Read("b"), "1");
}

TEST_F(FileSyncTest, ReadsTheBytesBeforeAnOffsetAndAMissingFileAsEmpty) {
    dir.Write("f", "0123456789");
    std::string text;
    std::uint64_t size = 0;
    int error = 0;
    struct Case {
        // Offset just past the last byte wanted. An end beyond the file counts as its size: {20,
        // 2} on 10 bytes gives bytes 8 and 9.
        std::uint64_t end;
        // Most bytes to return, counted back from the end: {5, 3} gives bytes 2 to 4, "234". A
        // limit larger than what precedes the end starts at byte 0.
        std::size_t limit;
        const char* expected;
    } cases[] = {
        {platform::END_OF_FILE, 4, "6789"}, {platform::END_OF_FILE, 100, "0123456789"}, {5, 3, "234"},
        {5, 100, "01234"},                  {0, 100, ""},                                 {20, 2, "89"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::ReadDurableFileBefore(dir.File("f").c_str(), c.end, c.limit, text, &size, &error));
        EXPECT_EQ(text, c.expected) << c.end << " " << c.limit;
        // The size reported is that of the whole file, whichever part was asked for.
        EXPECT_EQ(size, 10u);
    }
    // With 3 bytes per read, the 10 bytes need at least four reads, so a short read must not be
    // taken for the end of the file.
    sys::LimitTransfer(sys::Call::Read, 3);
    ASSERT_TRUE(platform::ReadDurableFileBefore(dir.File("f").c_str(), platform::END_OF_FILE, 100, text, &size, &error));
    EXPECT_EQ(text, "0123456789");
    // A missing file is a success with no content. The text still holds the ten digits of the read
    // before, so it has to be cleared, not just left alone.
    EXPECT_TRUE(platform::ReadDurableFileBefore(dir.File("none").c_str(), platform::END_OF_FILE, 100, text, &size,
                                                &error));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(size, 0u);
    // A read error on an existing file is kept apart from the missing file: false, with the error
    // code.
    sys::FailCall(sys::Call::Read, 1, EIO);
    EXPECT_FALSE(platform::ReadDurableFileBefore(dir.File("f").c_str(), platform::END_OF_FILE, 100, text, &size,
                                                 &error));
    EXPECT_EQ(error, EIO);
}

// The journal's reader and its lock open the file by name as its writer does: a symbolic link
// there, to a file or to nothing, is refused and what it names is neither read, changed nor
// created.
TEST_F(FileSyncTest, TheReaderAndTheLockRefuseALinkAtTheNameAsTheWriterDoes) {
    struct Opener {
        const char* name;
        std::function<int(const std::string&)> open;  // the error code; 0 when it opened
    };
    const Opener openers[] = {
        {"ReadDurableFileBefore",
         [](const std::string& path) {
             std::string text;
             std::uint64_t size = 0;
             int error = 0;
             const bool read = platform::ReadDurableFileBefore(path.c_str(), platform::END_OF_FILE, 100, text, &size,
                                                               &error);
             if (read) return 0;
             // A refused link must not leak a byte of its target into the caller's text.
             EXPECT_TRUE(text.empty()) << text;
             return error;
         }},
        {"LockDurableFile",
         [](const std::string& path) {
             std::string heldBy;
             int error = 0;
             const platform::DurableFile lock = platform::LockDurableFile(path.c_str(), "holder", heldBy, &error);
             // A lock held by someone else also gives NO_DURABLE_FILE, but with error 0, which
             // would pass for an opening here. Each path is free when it is tried, so 0 does mean
             // opened.
             if (lock == platform::NO_DURABLE_FILE) return error;
             platform::UnlockDurableFile(lock);
             return 0;
         }},
    };
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.name);
        const std::string name = opener.name;
        dir.Write("target-" + name, "kept");
        ASSERT_EQ(::symlink(dir.File("target-" + name).c_str(), dir.File("link-" + name).c_str()), 0);
        // A link whose target does not exist yet. An open that creates files and follows links
        // would make that target, which the access check below would find.
        ASSERT_EQ(::symlink(dir.File("created-" + name).c_str(), dir.File("dangling-" + name).c_str()), 0);
        const int toFile = opener.open(dir.File("link-" + name));
        const int toNothing = opener.open(dir.File("dangling-" + name));
        EXPECT_TRUE(platform::IsLinkRefused(toFile)) << toFile;
        EXPECT_TRUE(platform::IsLinkRefused(toNothing)) << toNothing;
        // Has to be read before the last open of this round: taking the lock writes the holder's
        // text into the file and would replace "kept".
        EXPECT_EQ(dir.Read("target-" + name), "kept");
        EXPECT_EQ(::access(dir.File("created-" + name).c_str(), F_OK), -1);
        // The same opener succeeds on an ordinary file, so the two refusals above come from the
        // link and not from the opener.
        EXPECT_EQ(opener.open(dir.File("target-" + name)), 0) << "a file of its own is opened";
    }
}

// The lock is refused to a second handle of this process and to another process, which
// learns the holder's text; it ends with the unlock, and with the holder's death.
TEST_F(FileSyncTest, TheLockHasOneHolderAtATimeAndEndsWithItsProcess) {
    const std::string path = dir.File("j.lock");
    std::string heldBy;
    int error = -1;
    const platform::DurableFile first = platform::LockDurableFile(path.c_str(), "first holder", heldBy, &error);
    ASSERT_NE(first, platform::NO_DURABLE_FILE) << error;
    // Being held is not an error: the handle is missing, the error is 0 and heldBy names the
    // holder. The text "second" must not reach the file.
    EXPECT_EQ(platform::LockDurableFile(path.c_str(), "second", heldBy, &error), platform::NO_DURABLE_FILE);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(heldBy, "first holder");
    platform::UnlockDurableFile(first);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The fork comes after the unlock, so the child inherits no lock and has to take one of its
    // own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string ignored;
        int childError = 0;
        const bool locked =
            platform::LockDurableFile(path.c_str(), "the other process", ignored, &childError) != platform::NO_DURABLE_FILE;
        (void)!write(ready[1], locked ? "1" : "0", 1);
        // Keeps the child and its lock alive until the kill. The _exit behind it would end the
        // child without running the parent's exit handlers or destructors.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies before answering gives end of file on
    // the read instead of blocking it for good.
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    EXPECT_EQ(answer, '1') << "the lock was free after the unlock";
    // Set to a value other than 0, so that the 0 expected below has to be written by the call.
    error = -1;
    EXPECT_EQ(platform::LockDurableFile(path.c_str(), "me", heldBy, &error), platform::NO_DURABLE_FILE);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(heldBy, "the other process");
    // SIGKILL cannot be caught, so no code of the child gets to unlock. The system itself has to
    // end the lock.
    kill(child, SIGKILL);
    int status = 0;
    // The kill returns before the child is necessarily gone. Waiting makes sure its descriptors
    // are closed before the lock is tried again, and leaves no zombie.
    waitpid(child, &status, 0);
    const platform::DurableFile after = platform::LockDurableFile(path.c_str(), "me", heldBy, &error);
    EXPECT_NE(after, platform::NO_DURABLE_FILE) << "the holder's death ends its lock";
    // "me" is shorter than "the other process", so the old text has to be cut away and not just
    // overwritten at its start.
    EXPECT_EQ(dir.Read("j.lock"), "me");
    platform::UnlockDurableFile(after);

    error = 0;
    // A lock file that cannot be opened gives the same handle as a held lock. The nonzero error
    // code tells the two apart.
    EXPECT_EQ(platform::LockDurableFile(dir.File("no/such/j.lock").c_str(), "me", heldBy, &error),
              platform::NO_DURABLE_FILE);
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
