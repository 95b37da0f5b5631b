/*
 * Checks the 'I' message that is built from a GuiSendDataPayload: eleven header bytes and then the
 * data. Payload fills the input record, and Build returns just the bytes that the built length
 * covers.
 */
#include "messages/EcrSendDataMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "messages/CommandCodes.h"
#include "messages/MessageExamples.h"

namespace {

// Exactly two characters are copied, so iCode must point to at least two. The whole data array is
// filled, so lengths above the limit still have defined bytes behind them.
GuiSendDataPayload Payload(const char* iCode, std::int16_t length, std::uint8_t lastBlock, char fill = 'x') {
    GuiSendDataPayload payload{};
    std::memcpy(payload.iCode, iCode, 2);
    payload.dataLength = length;
    payload.lastBlock = lastBlock;
    std::memset(payload.data, fill, sizeof payload.data);
    return payload;
}

std::string Build(const GuiSendDataPayload& payload) {
    LinkMessage out{};
    EcrSendDataMessage(payload).GetByteArray(out);
    return BytesOf(out);
}

}  // namespace

TEST(EcrSendDataMessageTest, ICode17WithFiveCharactersIs16Bytes) {
    GuiSendDataPayload payload = Payload("17", 5, 1);
    std::memcpy(payload.data, "ABCDE", 5);
    EXPECT_EQ(Build(payload), BytesFromHex(outgoing::kSendData17.hex));
}

// Any non-zero flag counts as last block, as 0x80 shows, not just 1.
TEST(EcrSendDataMessageTest, LastBlockFlagChoosesTwoOrOne) {
    EXPECT_EQ(Build(Payload("07", 0, 1))[3], '2');
    EXPECT_EQ(Build(Payload("07", 0, 0x80))[3], '2');
    EXPECT_EQ(Build(Payload("07", 0, 0))[3], '1');
}

TEST(EcrSendDataMessageTest, DataLengthOutsideItsRangeIsHeldToIt) {
    struct Case {
        std::int16_t length;
        std::size_t expected;
    } cases[] = {{0, 11}, {1025, 1036}, {1026, 1036}, {32767, 1036}, {-1, 11}, {-32768, 11}};
    for (const Case& c : cases) {
        EXPECT_EQ(Build(Payload("18", c.length, 1)).size(), c.expected) << "length " << c.length;
    }
}

TEST(EcrSendDataMessageTest, KeepsBaseValidityAndOwnCode) {
    EcrSendDataMessage message(Payload("17", 1, 1));
    EXPECT_EQ(message.GetCommandCode(), CMD_SEND_DATA);
    EXPECT_FALSE(message.IsValid());
}
