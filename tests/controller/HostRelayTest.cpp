/*
 * Checks the two conversions of the host relay without a link or a socket: a terminal message
 * becomes a HostMessage for the back end, and a host reply or failure becomes a message to the
 * terminal behind an 11-byte header. Message and Bytes translate between strings and LinkMessage,
 * and Request runs the first conversion with a fixed address and port. Refusals are checked with
 * odd lengths set beforehand, which must survive because a refused call writes nothing.
 */
#include "controller/HostRelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

LinkMessage Message(const std::string& bytes) {
    LinkMessage message{};
    message.length = static_cast<std::int32_t>(bytes.size());
    // The bytes must fit message.data, since the copy itself sets no limit.
    std::memcpy(message.data, bytes.data(), bytes.size());
    return message;
}

std::string Bytes(const LinkMessage& message) {
    return std::string(reinterpret_cast<const char*>(message.data), static_cast<std::size_t>(message.length));
}

bool Request(const std::string& bytes, HostMessage& request) {
    const EcrReceivedSendDataMessage message(Message(bytes));
    return BuildHostRequest(message, "10.1.2.3", 9100, request);
}

TEST(HostRelayTest, HostRequestTakesTimeoutDigitsAndBytesFromPosition16) {
    HostMessage request{};
    // The header takes 11 bytes, then come a blank, three digits and a blank, so the request
    // starts at offset 16; 030 seconds become 30000 ms.
    ASSERT_TRUE(Request("I1020000000" + std::string(" 030 ") + "REQUEST", request));
    EXPECT_STREQ(request.ipAddress, "10.1.2.3");
    EXPECT_EQ(request.port, 9100);
    EXPECT_EQ(request.timeout, 30000);
    EXPECT_EQ(request.len, 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.data), 7), "REQUEST");

    ASSERT_TRUE(Request("I1020000000" + std::string(" 000 "), request));
    EXPECT_EQ(request.timeout, 0) << "000 means no limit";
    EXPECT_EQ(request.len, 0) << "exactly 16 bytes carry an empty request";
}

TEST(HostRelayTest, RequestWithoutRequestPartOrTooLongIsRefusedUntouched) {
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"15 bytes: no request part", "I1020000000 030", false},
        {"11 bytes: header only", "I1020000000", false},
        {"2048 request bytes fit", "I1020000000 030 " + std::string(2048, 'x'), true},
        {"2049 request bytes do not", "I1020000000 030 " + std::string(2049, 'x'), false},
    };
    for (const Case& c : cases) {
        HostMessage request{};
        // -7 is no length a request can have, so finding it afterwards shows that the refusal left
        // the output alone.
        request.len = -7;
        EXPECT_EQ(Request(c.bytes, request), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(request.len, -7) << c.what;
        }
    }
}

TEST(HostRelayTest, EveryFailureCodeHasItsStatusDigitAndText) {
    struct Case {
        std::int32_t code;
        std::int32_t status;
        const char* text;
    } cases[] = {
        {2000, 0, "Oppkobling feilet"}, {2001, 2, "Sending feilet 1"},       {2002, 2, "Sending feilet 2"},
        {2003, 1, "Mottak tidsavbrudd"}, {2004, 0, "Nettverksbrudd"},        {2005, 0, "Feil p\xE5 lengdefelt"},
        {2006, 0, "Feil i response"},    {-1, 0, "Feil i response"},
    };
    for (const Case& c : cases) {
        const HostFailure failure = HostFailureForCode(c.code);
        EXPECT_EQ(failure.status, c.status) << c.code;
        ASSERT_NE(failure.text, nullptr) << c.code;
        EXPECT_STREQ(failure.text, c.text) << c.code;
    }
    EXPECT_EQ(HostFailureForCode(1000).text, nullptr) << "1000 is no failure and sends nothing";
    EXPECT_EQ(std::strlen(HostFailureForCode(2005).text), 18u) << "the letter is the single byte 0xE5";
}

TEST(HostRelayTest, RepliesAndFailuresGetTheirHeaders) {
    LinkMessage out{};
    ASSERT_TRUE(BuildHostMessageToItu(Message(std::string(40, 'R')), ITYPE_HOST_REPLY, 0, out));
    EXPECT_EQ(out.length, 51);
    EXPECT_EQ(Bytes(out), "I1120000000" + std::string(40, 'R'));

    // A failure carries its status digit right behind the 11-byte header, so status 1 shows as the
    // last digit before the text; a reply has no such digit.
    ASSERT_TRUE(BuildHostMessageToItu(Message("Mottak tidsavbrudd"), ITYPE_HOST_FAILURE, 1, out));
    EXPECT_EQ(Bytes(out), "I15200000001Mottak tidsavbrudd");

    EXPECT_FALSE(BuildHostMessageToItu(Message("x"), 12, 0, out)) << "unknown iType";
}

TEST(HostRelayTest, ReplyThatCannotFitOneMessageIsRefused) {
    LinkMessage out{};
    out.length = -5;
    EXPECT_TRUE(BuildHostMessageToItu(Message(std::string(MAX_HOST_REPLY_TO_ITU, 'r')), ITYPE_HOST_REPLY, 0, out));
    // The largest reply and its 11-byte header fill the data field exactly.
    EXPECT_EQ(out.length, LINK_MESSAGE_DATA_SIZE);

    // Setting the length alone is enough, because the refusal depends on it and not on the bytes,
    // which stay zero.
    LinkMessage tooLong{};
    tooLong.length = MAX_HOST_REPLY_TO_ITU + 1;
    out.length = -5;
    EXPECT_FALSE(BuildHostMessageToItu(tooLong, ITYPE_HOST_REPLY, 0, out));
    EXPECT_EQ(out.length, -5) << "nothing written";
    LinkMessage negative{};
    negative.length = -1;
    EXPECT_FALSE(BuildHostMessageToItu(negative, ITYPE_HOST_REPLY, 0, out));
}

}  // namespace
