/*
 * Puts several ways of opening a private file through the same checks, by wrapping each in a
 * function that opens, writes "x", closes and returns an error code. The tests then loop over that
 * table for permissions, appending and the refusal of symbolic links. A last test covers the
 * warning about the folder a file lies in. To bring another opener under these checks, add an
 * entry that keeps the same return convention.
 */
#include "platform/PrivateFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/ProcessCounts.h"
#include "common/TempDir.h"
#include "platform/AppendFile.h"
#include "platform/FileSync.h"

namespace {

// Each way the component opens a file of its own: opens `path`, writes "x" when it could,
// and gives the error code of a failed open (0 when it opened).
struct Opener {
    // Becomes part of the file names in the tests, so it has to be unique in the table and must
    // not contain a slash.
    const char* name;
    std::function<int(const std::string&)> open;
};

// Takes ownership of the descriptor and closes it. It returns the open error as given, 0 for a
// good descriptor, or -1 when the file opened without close-on-exec, so a test that expects 0
// checks that flag as well.
int WriteThroughDescriptor(std::intptr_t fd, int error) {
    if (fd == platform::NO_PRIVATE_FILE) return error;
    // Has to be read before the close, after which the number no longer refers to this file.
    const bool cloexec = (::fcntl(static_cast<int>(fd), F_GETFD) & FD_CLOEXEC) != 0;
    EXPECT_EQ(::write(static_cast<int>(fd), "x", 1), 1);
    ::close(static_cast<int>(fd));
    return cloexec ? 0 : -1;
}

const Opener OPENERS[] = {
    {"OpenPrivateAppend",
     [](const std::string& path) {
         int error = 0;
         const std::intptr_t fd = platform::OpenPrivateAppend(path.c_str(), &error);
         return WriteThroughDescriptor(fd, error);
     }},
    {"OpenDurableFile (journal)",
     [](const std::string& path) {
         int error = 0;
         std::size_t size = 0;
         const std::intptr_t fd = platform::OpenDurableFile(path.c_str(), &size, &error);
         return WriteThroughDescriptor(fd, error);
     }},
    {"OpenPrivateAppendStream (trace log)",
     [](const std::string& path) {
         int error = 0;
         std::FILE* stream = platform::OpenPrivateAppendStream(path.c_str(), &error);
         if (stream == nullptr) return error;
         // The flag belongs to the descriptor under the stream, and fclose ends both, so it is
         // read first.
         const bool cloexec = (::fcntl(::fileno(stream), F_GETFD) & FD_CLOEXEC) != 0;
         std::fputs("x", stream);
         // The "x" may still be in the stream's buffer until here; closing flushes it to the file.
         std::fclose(stream);
         return cloexec ? 0 : -1;
     }},
    {"AppendFile (reconciliation report)",
     [](const std::string& path) {
         platform::AppendFile file;
         // The error is available here as text, so the link message is turned back into ELOOP for
         // IsLinkRefused to recognise. Another failure becomes EIO, and a change of the wording
         // would break this mapping.
         if (!file.Open(path.c_str())) return std::string(file.ErrorText()) == "open: a symbolic link, not followed" ? ELOOP : EIO;
         file.Write("x", 1);
         return file.Close() ? 0 : EIO;
     }},
};

mode_t ModeOf(const std::string& path) {
    // Zeroed first, so a failed lstat gives mode 0, which does not match the expected 0600.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100600 becomes 0600.
    return status.st_mode & 07777;
}

class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override { baseline = BaselineCounts(); }
    void TearDown() override {
        ProcessCounts now;
        EXPECT_TRUE(CountsBackTo(baseline, now)) << now << " (was " << baseline << ")";
    }
    ProcessCounts baseline;
    TempDir dir;
};

}  // namespace

TEST_F(PrivateFileTest, EveryFileIsCreatedForItsOwnerAloneWhateverTheUmaskAndNotInherited) {
    // None of the three masks removes an owner bit, so 0600 is expected throughout. Mask 0 is the
    // telling one: it removes nothing, and a file created with 0666 would show it.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        // The umask belongs to the whole process. The loop uses EXPECT and not ASSERT, so a
        // failure does not return before the old mask is put back.
        const mode_t previous = ::umask(mask);
        for (const Opener& opener : OPENERS) {
            // The mask makes the name new in each round, as a file left from an earlier round
            // would keep its mode. It appears in decimal: 022 gives "new-18-".
            const std::string path = dir.File(std::string("new-") + std::to_string(mask) + "-" + opener.name);
            EXPECT_EQ(opener.open(path), 0) << opener.name << ", umask " << mask;
            EXPECT_EQ(ModeOf(path), 0600u) << opener.name << ", umask " << mask;
            // Opened again, the file is appended to, never truncated.
            EXPECT_EQ(opener.open(path), 0) << opener.name;
            // Read takes a name inside the folder, so the folder's path and the slash are cut off.
            // The two openings leave one "x" each.
            EXPECT_EQ(dir.Read(path.substr(dir.Path().size() + 1)), "xx") << opener.name;
        }
        ::umask(previous);
    }
}

TEST_F(PrivateFileTest, ALinkAtTheLastComponentIsRefusedAndWhatItNamesIsLeftAlone) {
    dir.Write("target", "kept");
    for (const Opener& opener : OPENERS) {
        const std::string link = dir.File(std::string("link-") + opener.name);
        const std::string dangling = dir.File(std::string("dangling-") + opener.name);
        ASSERT_EQ(::symlink(dir.File("target").c_str(), link.c_str()), 0);
        // Each opener has its own missing target, so a file created through the link can be traced
        // to the opener that did it.
        ASSERT_EQ(::symlink(dir.File(std::string("created-") + opener.name).c_str(), dangling.c_str()), 0);
        const int toFile = opener.open(link);
        const int toNothing = opener.open(dangling);
        EXPECT_TRUE(platform::IsLinkRefused(toFile)) << opener.name << ": " << toFile;
        EXPECT_TRUE(platform::IsLinkRefused(toNothing)) << opener.name << ": " << toNothing;
        EXPECT_EQ(::access(dir.File(std::string("created-") + opener.name).c_str(), F_OK), -1) << opener.name;
    }
    // One check after the loop is enough: the target is shared, and a write by an opener would
    // still show here.
    EXPECT_EQ(dir.Read("target"), "kept");
    EXPECT_EQ(platform::PrivateFileErrorText(ELOOP), "a symbolic link, not followed");
    EXPECT_EQ(platform::DurableFileErrorText(ELOOP), "a symbolic link, not followed");
    // A link among the folders of the path is the till's own setting, and followed.
    ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.File("real").c_str(), dir.File("folder").c_str()), 0);
    // The link is in the middle of the path and koru.log itself is new, so the file ends up in the
    // real folder.
    EXPECT_EQ(OPENERS[0].open(dir.File("folder/koru.log")), 0);
    EXPECT_EQ(dir.Read("real/koru.log"), "x");
}

TEST_F(PrivateFileTest, AFolderOthersCanChangeIsNamedInTheWarning) {
    struct FolderCase {
        const char* name;
        mode_t mode;
        uid_t owner;  // 0: left as created
        const char* warning;
    };
    const FolderCase cases[] = {
        {"own", 0700, 0, ""},
        {"readable", 0755, 0, ""},
        {"everyone", 0777, 0, "is writable by every user"},
        {"sticky", 01777, 0, "is writable by every user"},
        {"foreign", 0755, 65534, "belongs to another user (uid 65534)"},
    };
    for (const FolderCase& c : cases) {
        const std::string folder = dir.File(c.name);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // The mode given to mkdir is reduced by the umask, so chmod sets the exact bits, including
        // the sticky bit of 01777. That bit does not spare a folder the warning.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.owner != 0) {
            if (::geteuid() != 0) continue;  // only the administrator can give a folder away
            // A group of -1 leaves the group as it is; only the owner changes.
            ASSERT_EQ(::chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        // No koru.log exists in these folders: the warning is worked out from the folder part of
        // the path.
        const std::string warning = platform::FolderWarning((folder + "/koru.log").c_str());
        if (c.warning[0] == '\0') {
            EXPECT_EQ(warning, "") << c.name;
        } else {
            EXPECT_EQ(warning, "folder " + folder + " " + c.warning) << c.name;
        }
    }
    // A bare file name is in the working folder.
    TempDir working(true);
    ASSERT_EQ(::chmod(working.Path().c_str(), 0777), 0);
    EXPECT_EQ(platform::FolderWarning("koru.log"), "folder . is writable by every user");
}
