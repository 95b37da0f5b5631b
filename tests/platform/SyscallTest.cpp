/*
 * Checks the fault injection that other tests rely on, using a pipe and the zeroing allocator. A
 * test arms a fault or a transfer limit for one kind of call, makes the call through the wrapper
 * and sees the chosen error or a shortened result. The armed state is shared, so it is reset
 * around each test.
 */
#include "platform/posix/Syscall.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/Memory.h"

using namespace platform;

class SyscallTest : public ::testing::Test {
protected:
    // A port closed after an earlier test's reset still counts its driver's last wake-up.
    void SetUp() override { sys::ResetFaults(); }
    void TearDown() override { sys::ResetFaults(); }
};

TEST_F(SyscallTest, NthCallFailsOnceWithTheChosenError) {
    int fds[2];
    ASSERT_EQ(sys::pipe(fds), 0);
    // Of the three writes the first and third go through and only the second fails; the failed one
    // is still counted.
    sys::FailCall(sys::Call::Write, 2, EINTR);
    EXPECT_EQ(sys::write(fds[1], "a", 1), 1);
    errno = 0;
    EXPECT_EQ(sys::write(fds[1], "b", 1), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(sys::write(fds[1], "c", 1), 1);
    EXPECT_EQ(sys::CallCount(sys::Call::Write), 3);
    sys::close(fds[0]);
    sys::close(fds[1]);
}

TEST_F(SyscallTest, PersistentFaultAndShortTransfers) {
    int fds[2];
    ASSERT_EQ(sys::pipe(fds), 0);
    sys::LimitTransfer(sys::Call::Write, 2);
    EXPECT_EQ(sys::write(fds[1], "abcdef", 6), 2);
    sys::FailCall(sys::Call::Read, 1, EIO, true);
    char buffer[8];
    EXPECT_EQ(sys::read(fds[0], buffer, sizeof buffer), -1);
    EXPECT_EQ(sys::read(fds[0], buffer, sizeof buffer), -1);
    // The persistent fault ends only here. The failed reads took nothing from the pipe, so the two
    // bytes written are still there.
    sys::ResetFaults();
    EXPECT_EQ(sys::read(fds[0], buffer, sizeof buffer), 2);
    sys::close(fds[0]);
    sys::close(fds[1]);
}

TEST_F(SyscallTest, AllocationCanBeMadeToFail) {
    sys::FailCall(sys::Call::Calloc, 1, ENOMEM);
    EXPECT_EQ(AllocateZeroed(16), nullptr);
    void* block = AllocateZeroed(16);
    ASSERT_NE(block, nullptr);
    FreeBlock(block);
}
