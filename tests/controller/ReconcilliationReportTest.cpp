/*
 * Feeds hand-built message blocks to StoreReconcilliationData and compares the report file, the
 * return value and the trace with what is expected. The report path comes from koru.ini in a
 * temporary folder, which each fixture writes in SetUp, so that must happen before the first
 * store. One group of tests looks at the text that reaches the file. The other makes system calls
 * fail through the platform::sys fault table, which outlives a single test and is therefore reset
 * around each one.
 */
#include "controller/ReconcilliationReport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/TempDir.h"
#include "messages/LogCapture.h"
#include "platform/posix/Syscall.h"

namespace {

// Length counts the bytes of the string without a terminator, and the rest of the message stays
// zero. The string must fit into message.data, as its size is not checked here.
LinkMessage Block(const std::string& bytes) {
    LinkMessage message{};
    message.length = static_cast<std::int32_t>(bytes.size());
    std::memcpy(message.data, bytes.data(), bytes.size());
    return message;
}

// Separates text lines inside a block. It is kept apart from the text because a hex escape takes
// in all hex digits after it: "\x1CDEF" in one literal would be a single, too large character.
const std::string FS = "\x1C";

class ReconcilliationReportTest : public ::testing::Test {
protected:
    void SetUp() override { dir.Write("koru.ini", "[KORU]\nReconcilliationReportFile=" + dir.File("recon.txt") + "\n"); }
    std::string Report() { return dir.Read("recon.txt"); }

    TempDir dir{true};
};

TEST_F(ReconcilliationReportTest, BlocksBecomeTaggedLines) {
    // In "I012" + "0000000" + text, characters 1 and 2 ("01") become the tag, character 3 tells
    // whether the block is the last ('2') or not ('1'), and the text starts at position 11. Only a
    // last block ends its final line. An empty piece after a separator gets no tag, yet an empty
    // text as a whole still gives "01 ".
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
        // Storing appends, so without the removal a case would also read the lines of the cases
        // before it.
        std::remove(dir.File("recon.txt").c_str());
        StoreReconcilliationData(Block(c.block));
        EXPECT_EQ(Report(), c.expected) << c.what;
    }
}

// The first block leaves "01 HAL" without a line end, and the second starts with its own tag, so
// the joined line holds the tag twice: "01 HAL01 F".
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
    // Replaces the koru.ini from SetUp. The test rewrites it once more below, so it relies on the
    // setting being read anew for each block.
    dir.Write("koru.ini", "[KORU]\nTraceLevel=0\n");
    StoreReconcilliationData(Block("I0120000000ABC"));
    EXPECT_FALSE(std::ifstream(dir.File("recon.txt")).good());

    dir.Write("koru.ini", "[KORU]\nReconcilliationReportFile=" + dir.File("no/such/folder/recon.txt") + "\n");
    StoreReconcilliationData(Block("I0120000000ABC"));
    EXPECT_FALSE(std::ifstream(dir.File("no/such/folder/recon.txt")).good());
}

// A close that the fault table fails never reaches the system: the test closes what is left.
void CloseDescriptorsOf(const std::string& path) {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return;
    // Listing the folder opens a descriptor of its own, which must stay open until closedir.
    const int own = dirfd(fds);
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == own) continue;
        // readlink adds no terminator; the zeroed buffer and the size less one provide it. The
        // comparison is exact, so path must be spelled as the system reports it.
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) close(fd);
    }
    closedir(fds);
}

class ReconcilliationReportFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::sys::ResetFaults();
        log.Dir().Write("koru.ini", "[KORU]\nReconcilliationReportFile=" + log.Dir().File("recon.txt") + "\n");
        // Existing content lets the tests see both that new lines are appended and that a failed
        // open leaves the file alone.
        log.Dir().Write("recon.txt", "earlier report\n");
    }
    void TearDown() override { platform::sys::ResetFaults(); }

    LogCapture log{1};
};

const std::string BLOCK = "I012" + std::string("0000000") + "ABC" + FS + "DEF";

TEST_F(ReconcilliationReportFailureTest, FailedWriteFlushOrCloseIsTracedWithTheReasonAndReported) {
    struct Case {
        const char* what;
        platform::sys::Call call;
        int error;
        std::string reason;
    } cases[] = {
        {"full disk on write", platform::sys::Call::Write, ENOSPC, "write: No space left on device"},
        {"flush to the disk", platform::sys::Call::Fdatasync, EIO, "flush: Input/output error"},
        {"close", platform::sys::Call::Close, EIO, "close: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::sys::ResetFaults();
        platform::sys::FailCall(c.call, 1, c.error);
        // Only the result is checked, not the file: when the flush or the close fails, the lines
        // may already have been written.
        EXPECT_FALSE(StoreReconcilliationData(Block(BLOCK)));
        CloseDescriptorsOf(log.Dir().File("recon.txt"));
    }
    // The trace is read once after all cases, so each reason has to be found among the messages of
    // all three.
    const std::string trace = log.Text();
    for (const Case& c : cases) {
        EXPECT_NE(trace.find("CKoruEventController::StoreReconcilliationData() ERROR could not write reconcilliation "
                             "reports file: " + log.Dir().File("recon.txt") + " (" + c.reason + ")"),
                  std::string::npos)
            << c.what << "\n" << trace;
    }
}

TEST_F(ReconcilliationReportFailureTest, ShortAndInterruptedWritesStillWriteTheWholeBlock) {
    platform::sys::LimitTransfer(platform::sys::Call::Write, 3);
    platform::sys::FailCall(platform::sys::Call::Write, 2, EINTR);
    platform::sys::FailCall(platform::sys::Call::Fdatasync, 1, EINTR);
    EXPECT_TRUE(StoreReconcilliationData(Block(BLOCK)));
    // The block becomes 14 bytes of text, "01 ABC\n01 DEF\n". At 3 bytes a write that takes at
    // least five writes, so a count above 4 shows that the limit was in force.
    EXPECT_GT(platform::sys::CallCount(platform::sys::Call::Write), 4);
    // An exact match also rules out repeated bytes, which a retry starting again from the
    // beginning of the text would leave.
    EXPECT_EQ(log.Dir().Read("recon.txt"), "earlier report\n01 ABC\n01 DEF\n");
    EXPECT_EQ(log.Text().find("ERROR"), std::string::npos);
}

// Having no report file configured counts as success: the result is true, and the trace gets a
// note.
TEST_F(ReconcilliationReportFailureTest, MissingSettingIsSilent) {
    log.Dir().Write("koru.ini", "[KORU]\nTraceLevel=0\n");
    EXPECT_TRUE(StoreReconcilliationData(Block(BLOCK)));
    EXPECT_NE(log.Text().find("Missing ReconcilliationReportFile parameter"), std::string::npos);
}

// A file that cannot be opened loses the block as a full disk does: reported, with the
// system's reason in the trace. (It used to be traced only, without the reason.)
TEST_F(ReconcilliationReportFailureTest, UnopenableFileIsALostBlockTracedWithTheReason) {
    struct Case {
        const char* what;
        std::string path;
        // Permission is the injected case because a folder that is really read-only would not stop
        // a test run as root.
        int injected;  // an error the open meets, 0: the real system's
        std::string reason;
    } cases[] = {
        {"folder missing", log.Dir().File("no/such/recon.txt"), 0, "open: No such file or directory"},
        {"the name is a folder", log.Dir().Path(), 0, "open: Is a directory"},
        {"folder read-only", log.Dir().File("recon.txt"), EACCES, "open: Permission denied"},
        {"a link planted at the name", log.Dir().File("planted.txt"), 0, "open: a symbolic link, not followed"},
    };
    // The link leads to the existing report, so following it would open without error and append
    // there.
    ASSERT_EQ(symlink(log.Dir().File("recon.txt").c_str(), log.Dir().File("planted.txt").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::sys::ResetFaults();
        if (c.injected != 0) platform::sys::FailCall(platform::sys::Call::Open, 1, c.injected);
        log.Dir().Write("koru.ini", "[KORU]\nReconcilliationReportFile=" + c.path + "\n");
        EXPECT_FALSE(StoreReconcilliationData(Block(BLOCK)));
    }
    platform::sys::ResetFaults();
    // Two of the cases lead to this file, directly or through the link, so unchanged content shows
    // that neither wrote to it.
    EXPECT_EQ(log.Dir().Read("recon.txt"), "earlier report\n");
    const std::string trace = log.Text();
    for (const Case& c : cases) {
        EXPECT_NE(trace.find("CKoruEventController::StoreReconcilliationData() ERROR could not open reconcilliation "
                             "reports file: " + c.path + " (" + c.reason + ")"),
                  std::string::npos)
            << c.what << "\n" << trace;
    }
}

}  // namespace
