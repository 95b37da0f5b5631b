/*
 * Checks the parser for 'B' messages: code at position 0, media at position 2 and text from
 * position 4. One table drives the header cases, and each row compares validity, both media flags,
 * the text and the trace. The log is opened before the parse and read after the getters, because
 * reading it closes the file.
 */
#include "messages/EcrPrintTextMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/CommandCodes.h"
#include "messages/LogCapture.h"
#include "messages/MessageExamples.h"

// The media byte picks the printers: a space sets the first flag, '!' the second and '"' both.
// With '#' the message is invalid and both flags are false, but the text is still copied. Four
// bytes end before the text, so GetText gives nullptr.
TEST(EcrPrintTextMessageTest, ValidityMediaAndTextFollowTheHeader) {
    struct Case {
        const char* hex;
        bool valid;
        bool first;
        bool second;
        const char* text;  // nullptr: no text
        const char* trace;
    } cases[] = {
        {received::kPrint[0].hex, true, true, true, " KVITTERING", nullptr},
        {received::kPrint[1].hex, false, false, false, "Tekst", "Class EcrPrintTextMessage : Invalid value in MEDIA field"},
        {received::kPrint[2].hex, true, true, false, "Z", nullptr},
        {received::kPrint[3].hex, false, false, false, nullptr, "Class EcrPrintTextMessage : Invalid length of data"},
        {"4220212058", true, false, true, "X", nullptr},
        {"4120202058", false, false, false, nullptr, "Class EcrPrintTextMessage : Invalid CommandCode received: 41"},
    };
    for (const Case& c : cases) {
        LogCapture log(1);
        EcrPrintTextMessage message(LinkMessageFromHex(c.hex));
        EXPECT_EQ(message.IsValid(), c.valid) << c.hex;
        EXPECT_EQ(message.GetFirstMedium(), c.first) << c.hex;
        EXPECT_EQ(message.GetSecondMedium(), c.second) << c.hex;
        if (c.text == nullptr) {
            EXPECT_EQ(message.GetText(), nullptr) << c.hex;
        } else {
            EXPECT_STREQ(message.GetText(), c.text) << c.hex;
        }
        const std::string text = log.Text();
        if (c.trace != nullptr) {
            EXPECT_NE(text.find(c.trace), std::string::npos) << c.hex << ": " << text;
        } else {
            EXPECT_EQ(text, "") << c.hex;
        }
    }
}

TEST(EcrPrintTextMessageTest, CommandCodeIsB) {
    EXPECT_EQ(EcrPrintTextMessage(LinkMessageFromBytes("B   Z")).GetCommandCode(), CMD_PRINT_TEXT);
}
