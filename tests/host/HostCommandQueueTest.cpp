/*
 * Checks that the host command queue hands commands back complete and in the order they were
 * added, refuses one beyond its capacity, and accepts commands again after Clear. Each command is
 * built from a number, so a swapped or damaged one differs from the expected.
 */
#include "host/HostCommandQueue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

HostCommand CommandOf(std::int32_t code, std::int32_t len) {
    HostCommand command{};
    command.command = code;
    std::snprintf(command.message.ipAddress, sizeof command.message.ipAddress, "10.0.0.%d", len % 256);
    command.message.port = static_cast<std::uint16_t>(1000 + len);
    command.message.len = len;
    command.message.timeout = -len;
    std::memset(command.message.data, 'a' + len % 26, sizeof command.message.data);
    return command;
}

}  // namespace

TEST(HostCommandQueueTest, CommandsComeOutWholeAndInOrder) {
    HostCommandQueue queue;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.AppendCommandToQueue(CommandOf(HOST_CMD_SEND_MESSAGE, i)));
    for (int i = 0; i < 3; ++i) {
        HostCommand taken;
        ASSERT_TRUE(queue.GetNextCommandFromQueue(taken));
        HostCommand expected = CommandOf(HOST_CMD_SEND_MESSAGE, i);
        EXPECT_EQ(std::memcmp(&taken, &expected, sizeof taken), 0) << i;
    }
    HostCommand none;
    EXPECT_FALSE(queue.GetNextCommandFromQueue(none));
}

TEST(HostCommandQueueTest, TheEleventhCommandIsDroppedAndClearEmptiesTheQueue) {
    HostCommandQueue queue;
    for (int i = 0; i < HOST_COMMAND_QUEUE_CAPACITY; ++i) {
        ASSERT_TRUE(queue.AppendCommandToQueue(CommandOf(HOST_CMD_DISCONNECT, i)));
    }
    // The full queue refuses the new command.
    EXPECT_FALSE(queue.AppendCommandToQueue(CommandOf(HOST_CMD_CLOSE, 99)));
    queue.Clear();
    HostCommand none;
    EXPECT_FALSE(queue.GetNextCommandFromQueue(none));
    EXPECT_TRUE(queue.AppendCommandToQueue(CommandOf(HOST_CMD_CLOSE, 1)));
}
