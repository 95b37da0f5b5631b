/*
 * Checks a bounded first-in, first-out queue that works under a lock supplied by its user.
 * Messages carry a number at both ends of the data, so order, loss and incomplete copies can be
 * seen on the way out. Refusals are checked by return value and by the logged text.
 */
#include "support/MessageQueue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/TempDir.h"
#include "platform/posix/Syscall.h"
#include "support/Logger.h"

namespace {

// The number goes into the first bytes and its low byte into the last one, so a copy that stops
// early is noticed.
LinkMessage Numbered(int n) {
    LinkMessage m{};
    m.length = 4;
    std::memcpy(m.data, &n, sizeof n);
    m.data[4095] = static_cast<unsigned char>(n);
    return m;
}

int NumberOf(const LinkMessage& m) {
    int n = 0;
    std::memcpy(&n, m.data, sizeof n);
    return n;
}

class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::Instance().Init(dir.Path().c_str(), "q_", 3); }
    void TearDown() override {
        // Clears injected failures so that none carries over into the next test.
        platform::sys::ResetFaults();
        Logger::Instance().Shutdown();
        Logger::Instance().Init("", "", 0);
    }
    std::string Log() {
        // Closing the file brings buffered lines to disk before it is read. Call this last in a
        // test, as nothing is logged to the file afterwards.
        Logger::Instance().Shutdown();
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) return dir.Read(entry.path().filename());
        return "";
    }

    TempDir dir;
    // The queues keep a pointer to this lock. They are locals of the test bodies, so the lock
    // outlives them.
    platform::CriticalSection lock;
};

}  // namespace

TEST_F(MessageQueueTest, HoldsCapacityElementsInOrderAndRefusesTheNext) {
    MessageQueue queue(&lock, 10);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(queue.AppendMessage(Numbered(i)));
    EXPECT_FALSE(queue.AppendMessage(Numbered(10)));
    EXPECT_EQ(queue.GetMessageCount(), 10);
    for (int i = 0; i < 10; ++i) {
        LinkMessage out{};
        ASSERT_TRUE(queue.GetNextMessage(out));
        EXPECT_EQ(NumberOf(out), i);
        EXPECT_EQ(out.data[4095], i);  // the whole 4100 bytes travel
    }
    EXPECT_NE(Log().find(" MessageQueue::AppendMessage() Queue full. AppendMessage failed\n"), std::string::npos);
}

TEST_F(MessageQueueTest, ElementIsCopiedOnTheWayIn) {
    MessageQueue queue(&lock, 2);
    LinkMessage m = Numbered(1);
    queue.AppendMessage(m);
    // Changes the caller's message after the append; the queued one must still read 1.
    m.data[0] = 0x55;
    LinkMessage out{};
    queue.GetNextMessage(out);
    EXPECT_EQ(NumberOf(out), 1);
}

TEST_F(MessageQueueTest, EmptyQueueLeavesTheOutputUntouched) {
    MessageQueue queue(&lock, 2);
    LinkMessage out = Numbered(42);
    EXPECT_FALSE(queue.GetNextMessage(out));
    EXPECT_EQ(NumberOf(out), 42);
    EXPECT_NE(Log().find("MessageQueue::GetNextMessage() Error Queue empty (This is not an error when the close method "
                         "has been called)"),
              std::string::npos);
}

TEST_F(MessageQueueTest, ClearDropsEverything) {
    MessageQueue queue(&lock, 5);
    for (int i = 0; i < 3; ++i) queue.AppendMessage(Numbered(i));
    queue.Clear();
    EXPECT_EQ(queue.GetMessageCount(), 0);
    LinkMessage out{};
    EXPECT_FALSE(queue.GetNextMessage(out));
    EXPECT_TRUE(queue.AppendMessage(Numbered(9)));
}

TEST_F(MessageQueueTest, FailedAllocationIsRefusedNotFatal) {
    MessageQueue queue(&lock, 5);
    // Makes one allocation fail: the first append is refused and leaves the count at 0, and the
    // second goes through.
    platform::sys::FailCall(platform::sys::Call::Calloc, 1, ENOMEM);
    EXPECT_FALSE(queue.AppendMessage(Numbered(1)));
    EXPECT_EQ(queue.GetMessageCount(), 0);
    EXPECT_TRUE(queue.AppendMessage(Numbered(2)));
    EXPECT_NE(Log().find(" MessageQueue::AppendMessage() ERROR calloc failed.\n"), std::string::npos);
}

TEST_F(MessageQueueTest, TwoThreadsLoseNothingAndNeverExceedCapacity) {
    Logger::Instance().Init("", "", 0);  // the full-queue traces of the stress run are not the point here
    MessageQueue queue(&lock, 4);
    constexpr int kCount = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            while (!queue.AppendMessage(Numbered(i))) std::this_thread::yield();
            EXPECT_LE(queue.GetMessageCount(), 4);
        }
    });
    int expected = 0;
    while (expected < kCount) {
        LinkMessage out{};
        if (queue.GetNextMessage(out)) {
            // Comparing with the next expected number reveals a lost, doubled or reordered message
            // at once.
            ASSERT_EQ(NumberOf(out), expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(queue.GetMessageCount(), 0);
}
