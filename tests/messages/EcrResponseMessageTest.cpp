/*
 * Checks the four-byte response '[', two code characters, ']' in both directions. A message built
 * from a code must give the expected bytes, and a received one must yield its code or trace what
 * is wrong with it. The last test joins the two by parsing "[03]" and building it again.
 */
#include "messages/EcrResponseMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/CommandCodes.h"
#include "messages/LogCapture.h"
#include "messages/MessageExamples.h"

TEST(EcrResponseMessageTest, CodeZeroZeroBuildsFourBytes) {
    EcrResponseMessage message(RESPONSE_CODE_ACCEPTED);
    LinkMessage out{};
    message.GetByteArray(out);
    EXPECT_EQ(BytesOf(out), BytesFromHex(outgoing::kResponse00.hex));
    EXPECT_TRUE(message.IsValid());
    EXPECT_EQ(message.GetCommandCode(), CMD_RESPONSE);
}

TEST(EcrResponseMessageTest, ReceivedMessagesParseOrTraceTheirFault) {
    struct Case {
        // A reference is enough here, because the examples are constants that live as long as the
        // program.
        const MessageExample& example;
        bool valid;
        const char* code;
        const char* trace;
    } cases[] = {
        {received::kResponse[0], true, "00", nullptr},
        {received::kResponse[1], true, "03", nullptr},
        {received::kResponse[2], false, "", "Class EcrResponseMessage : Invalid length"},
        {received::kResponse[3], false, "", "Class EcrResponseMessage : Invalid Value in end of msg : 29"},
    };
    for (const Case& c : cases) {
        LogCapture log(1);
        EcrResponseMessage message(LinkMessageFromHex(c.example.hex));
        // Validity needs exactly four bytes and both brackets. A fifth byte fails on length
        // although "[00]" stands in front, and ')' at the end is traced by its hex value, 29. The
        // code stays empty in both cases.
        EXPECT_EQ(message.IsValid(), c.valid) << c.example.name;
        EXPECT_STREQ(message.GetCode(), c.code) << c.example.name;
        const std::string text = log.Text();
        if (c.trace != nullptr) {
            EXPECT_NE(text.find(c.trace), std::string::npos) << c.example.name << ": " << text;
        } else {
            EXPECT_EQ(text, "") << c.example.name;
        }
    }
}

TEST(EcrResponseMessageTest, WrongStartByteIsTracedInHex) {
    // Opened before the message is constructed, so the trace of the parse lands in this log.
    LogCapture log(1);
    EcrResponseMessage message(LinkMessageFromBytes("]00]"));
    EXPECT_FALSE(message.IsValid());
    EXPECT_NE(log.Text().find("Class EcrResponseMessage : Invalid Value in start of msg : 5D"), std::string::npos);
}

TEST(EcrResponseMessageTest, ReceivedFormRebuildsItsCode) {
    EcrResponseMessage message(LinkMessageFromBytes("[03]"));
    LinkMessage out{};
    message.GetByteArray(out);
    EXPECT_EQ(BytesOf(out), "[03]");
}
