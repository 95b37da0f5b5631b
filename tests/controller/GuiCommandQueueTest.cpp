/*
 * Checks the bounded queue that hands commands to the controller: commands come out whole and in
 * the order they went in, a take from an empty queue and an append to a full one both return
 * false, and one thread may append while another takes. Command builds the entries, and its amount
 * serves as a sequence number in the threaded case.
 */
#include "controller/GuiCommandQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

GuiCommand Command(std::int32_t code, std::int32_t amount = 0) {
    GuiCommand command{};
    command.command = code;
    command.payload.transferAmount.amount1 = amount;
    // Eight bytes are the seven letters and the closing zero, so the field can be compared as a C
    // string afterwards.
    std::memcpy(command.payload.transferAmount.details, "details", 8);
    return command;
}

TEST(GuiCommandQueueTest, CommandsComeOutWholeOldestFirst) {
    GuiCommandQueue queue;
    ASSERT_TRUE(queue.AppendCommandToQueue(Command(GUICMD_TRANSFER_AMOUNT, 1250)));
    ASSERT_TRUE(queue.AppendCommandToQueue(Command(GUICMD_CLOSE)));
    EXPECT_EQ(queue.GetNumberOfMessagesInQueue(), 2);

    GuiCommand out{};
    ASSERT_TRUE(queue.GetNextCommandFromQueue(out));
    EXPECT_EQ(out.command, GUICMD_TRANSFER_AMOUNT);
    EXPECT_EQ(out.payload.transferAmount.amount1, 1250);
    EXPECT_STREQ(out.payload.transferAmount.details, "details");
    ASSERT_TRUE(queue.GetNextCommandFromQueue(out));
    EXPECT_EQ(out.command, GUICMD_CLOSE);
    EXPECT_FALSE(queue.GetNextCommandFromQueue(out));
    EXPECT_EQ(out.command, GUICMD_CLOSE) << "an empty queue leaves the output untouched";
}

TEST(GuiCommandQueueTest, EleventhCommandIsRefusedAndClearDropsAll) {
    GuiCommandQueue queue;
    for (int i = 0; i < GuiCommandQueue::CAPACITY; ++i) ASSERT_TRUE(queue.AppendCommandToQueue(Command(i)));
    EXPECT_FALSE(queue.AppendCommandToQueue(Command(99)));
    queue.ClearQueue();
    EXPECT_EQ(queue.GetNumberOfMessagesInQueue(), 0);
    GuiCommand out{};
    EXPECT_FALSE(queue.GetNextCommandFromQueue(out));
}

TEST(GuiCommandQueueTest, AppendFromAnotherThreadWhileTakingLosesNothing) {
    GuiCommandQueue queue;
    constexpr int total = 200;
    std::thread producer([&] {
        // i moves on only after an accepted append, so a full queue makes the producer yield and
        // offer the same amount again.
        for (int i = 0; i < total;) {
            if (queue.AppendCommandToQueue(Command(GUICMD_TRANSFER_AMOUNT, i))) ++i;
            else std::this_thread::yield();
        }
    });
    int next = 0;
    while (next < total) {
        GuiCommand out{};
        if (queue.GetNextCommandFromQueue(out)) {
            ASSERT_EQ(out.payload.transferAmount.amount1, next);
            ++next;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
}

}  // namespace
