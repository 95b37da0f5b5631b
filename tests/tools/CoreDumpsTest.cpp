#include "CoreDumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// In a child, so the test program keeps its own settings: afterwards no core file can be
// written, however high the limit was, and the process is not dumpable.
TEST(CoreDumpsTest, TheProgramTurnsCoreDumpsOffForItself) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit high {RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &high);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        if (!TurnCoreDumpsOff()) ::_exit(1);
        struct rlimit now {};
        if (::getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_cur != 0 || now.rlim_max != 0) ::_exit(2);
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not set, 2: the core limit stayed, 3: still dumpable";
}
