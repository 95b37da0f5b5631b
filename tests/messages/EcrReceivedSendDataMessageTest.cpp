/*
 * Checks how a received 'I' message is taken apart. Eleven header bytes hold the code, a
 * two-character iCode, the last block flag and seven more bytes; the data follows from position
 * 11. For a host request the same data also yields a time-out from positions 12 to 14 and a
 * request from position 16.
 */
#include "messages/EcrReceivedSendDataMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/MessageExamples.h"

TEST(EcrReceivedSendDataMessageTest, HostRequestGivesTimeoutAndRequestFromPosition16) {
    EcrReceivedSendDataMessage m(LinkMessageFromHex(received::kSendDataHost.hex));
    ASSERT_TRUE(m.IsValid());
    // The two iCode characters are packed with the first one in the high byte: '1', '0' gives
    // 0x3130.
    EXPECT_EQ(m.GetICode(), 0x3130);
    EXPECT_TRUE(m.IsLastBlock());
    EXPECT_EQ(m.GetHostTimeoutSeconds(), 30);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.GetHostRequest()), m.GetHostRequestLength()), "HOSTREQ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.GetData()), m.GetDataLength()), " 030 HOSTREQ");
}

// Each part appears once its own bytes are there, whatever IsValid says. "I06" already gives an
// iCode, and the 'Q' row gives iCode and last block flag despite its wrong code. " 03" is one
// digit short, so the time-out stays 0; " 030" gives 30.
TEST(EcrReceivedSendDataMessageTest, ShortMessagesGiveEmptyParts) {
    struct Case {
        std::string bytes;
        bool valid;
        int iCode;
        bool last;
        std::size_t data;
        int timeout;
        std::size_t request;
    } cases[] = {
        {"", false, 0, false, 0, 0, 0},
        {"I0", false, 0, false, 0, 0, 0},
        {"I06", false, 0x3036, false, 0, 0, 0},
        {"I0720000000", true, 0x3037, true, 0, 0, 0},
        {"I1020000000 03", true, 0x3130, true, 3, 0, 0},
        {"I1020000000 030", true, 0x3130, true, 4, 30, 0},
        {"I1010000000 000 Z", true, 0x3130, false, 6, 0, 1},
        {"Q1720000000", false, 0x3137, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EcrReceivedSendDataMessage m(LinkMessageFromBytes(c.bytes));
        EXPECT_EQ(m.IsValid(), c.valid) << c.bytes;
        EXPECT_EQ(m.GetICode(), c.iCode) << c.bytes;
        EXPECT_EQ(m.IsLastBlock(), c.last) << c.bytes;
        EXPECT_EQ(m.GetDataLength(), c.data) << c.bytes;
        EXPECT_EQ(m.GetHostTimeoutSeconds(), c.timeout) << c.bytes;
        EXPECT_EQ(m.GetHostRequestLength(), c.request) << c.bytes;
    }
}

TEST(EcrReceivedSendDataMessageTest, LengthOutsideTheRecordGivesNothing) {
    for (int length : {-1, -4100, 4097, 0x7FFFFFFF}) {
        LinkMessage message = LinkMessageFromBytes("I1020000000 030 HOSTREQ");
        message.length = length;
        EcrReceivedSendDataMessage m(message);
        EXPECT_FALSE(m.IsValid()) << length;
        EXPECT_EQ(m.GetICode(), 0) << length;
        EXPECT_EQ(m.GetHostRequestLength(), 0u) << length;
    }
}
