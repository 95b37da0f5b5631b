/*
 * Constructs display text messages from raw bytes and checks what the constructor made of them:
 * validity, two flags, the text and the log notes. The layout is the letter A, one DU.NO
 * character, one TYPE character, a blank and then at least one character of text. Parsing happens
 * in the constructor, so a bad message still gives an object, and callers have to ask IsValid.
 */
#include "messages/EcrDisplayTextMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/LogCapture.h"
#include "messages/MessageExamples.h"

TEST(EcrDisplayTextMessageTest, ShortestMessageIsValidWithBothFlags) {
    EcrDisplayTextMessage message(LinkMessageFromHex(received::kDisplay[0].hex));
    EXPECT_TRUE(message.IsValid());
    EXPECT_TRUE(message.GetDuNoFlag());
    EXPECT_TRUE(message.GetTypeFlag());
    EXPECT_STREQ(message.GetText(), "X");
    EXPECT_EQ(message.GetCommandCode(), 0);
}

TEST(EcrDisplayTextMessageTest, ValidityFlagsAndTextFollowTheHeader) {
    // DU.NO '0' and TYPE '1' set their flags, while '1' and '0' clear them. Another character
    // there makes the message invalid and its flag false, yet the other flag and the text are
    // still read: "A21 Vent" keeps its type flag and "Vent". A wrong length or command code leaves
    // both flags false and the text null.
    struct Case {
        std::string bytes;
        bool valid;
        bool duNo;
        bool type;
        const char* text;  // nullptr: no text
        const char* trace;
    } cases[] = {
        {"A01 X", true, true, true, "X", nullptr},
        {"A10 Hei", true, false, false, "Hei", nullptr},
        {"A01 ", false, false, false, nullptr, "Class EcrDisplayTextMessage: Invalid length of message"},
        {"A21 Vent", false, false, true, "Vent", "Class EcrDisplayTextMessage: Invalid value in field DU.NO"},
        {"A0x Vent", false, true, false, "Vent", "Class EcrDisplayTextMessage: Invalid value in field TYPE"},
        {"B01 Text", false, false, false, nullptr,
         "Class EcrDisplayTextMessage: Invalid commandcode given in constructor 42"},
    };
    for (const Case& c : cases) {
        LogCapture log(1);
        EcrDisplayTextMessage message(LinkMessageFromBytes(c.bytes));
        EXPECT_EQ(message.IsValid(), c.valid) << c.bytes;
        EXPECT_EQ(message.GetDuNoFlag(), c.duNo) << c.bytes;
        EXPECT_EQ(message.GetTypeFlag(), c.type) << c.bytes;
        if (c.text == nullptr) {
            EXPECT_EQ(message.GetText(), nullptr) << c.bytes;
        } else {
            EXPECT_STREQ(message.GetText(), c.text) << c.bytes;
        }
        const std::string text = log.Text();
        if (c.trace != nullptr) {
            EXPECT_NE(text.find(c.trace), std::string::npos) << c.bytes << ": " << text;
        }
    }
}

TEST(EcrDisplayTextMessageTest, HeaderNotesReachTheLogBelowTheirLevel) {
    // The length and flag notes are written unfiltered; only the command code note is level 1.
    LogCapture log(3);
    // Three bytes end before the blank, so this is shorter than the header itself.
    EcrDisplayTextMessage shortMessage(LinkMessageFromBytes("A01"));
    EXPECT_NE(log.Text().find("Class EcrDisplayTextMessage: Invalid length of message"), std::string::npos);
}

TEST(EcrDisplayTextMessageTest, TextWithNulIsCopiedWhole) {
    EcrDisplayTextMessage message(LinkMessageFromHex(received::kDisplay[3].hex));
    EXPECT_TRUE(message.IsValid());
    // The length is the only way to see the whole text, as a C string read stops at the embedded
    // NUL after "AB".
    ASSERT_EQ(message.GetTextLength(), 5u);
    EXPECT_EQ(std::string(message.GetText(), 5), std::string("AB\0CD", 5));
    EXPECT_STREQ(message.GetText(), "AB");
}

TEST(EcrDisplayTextMessageTest, GetByteArrayBuildsNothingAndSaysSo) {
    LogCapture log(1);
    EcrDisplayTextMessage message(LinkMessageFromBytes("A01 X"));
    LinkMessage out{};
    // An arbitrary nonzero length, so that a call that cleared or filled the output would be
    // noticed.
    out.length = 7;
    message.GetByteArray(out);
    EXPECT_EQ(out.length, 7);
    EXPECT_NE(log.Text().find("Class EcrDisplayTextMessage: GetByteArray NOT_IMPLEMENTED"), std::string::npos);
}
