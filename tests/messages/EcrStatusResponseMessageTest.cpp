/*
 * Checks the fixed-size status response: code, two status characters, then 8, 6 and 4 characters
 * of text, 21 bytes in all. The texts have no terminator on the wire but must have one in the
 * parsed record.
 */
#include "messages/EcrStatusResponseMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/CommandCodes.h"
#include "messages/MessageExamples.h"

TEST(EcrStatusResponseMessageTest, TwentyOneBytesFillTheTerminatedRecord) {
    EcrStatusResponseMessage m(LinkMessageFromHex(received::kStatusResponse.hex));
    ASSERT_TRUE(m.IsValid());
    const StatusResponse& r = m.GetStatusResponse();
    EXPECT_EQ(r.firstStatus, '0');
    EXPECT_EQ(r.secondStatus, '1');
    EXPECT_STREQ(r.terminalId, "TERM0001");
    EXPECT_STREQ(r.site, "SITE01");
    EXPECT_STREQ(r.softwareVersion, "1234");
    EXPECT_EQ(m.GetCommandCode(), CMD_STATUS_REQ_RESP);
}

TEST(EcrStatusResponseMessageTest, AnyOtherLengthOrCodeIsInvalidAndEmpty) {
    const std::string good = BytesFromHex(received::kStatusResponse.hex);
    // One byte too few, one too many, a wrong code and no bytes. The length must match exactly, so
    // extra bytes are not ignored.
    const std::string cases[] = {good.substr(0, 20), good + "X", "a" + good.substr(1), ""};
    for (const std::string& bytes : cases) {
        EcrStatusResponseMessage m(LinkMessageFromBytes(bytes));
        EXPECT_FALSE(m.IsValid()) << bytes;
        EXPECT_STREQ(m.GetStatusResponse().terminalId, "") << bytes;
    }
}
