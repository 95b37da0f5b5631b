#include "link/SerialTraceMask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/FrameCodec.h"

namespace {

std::string MaskMessage(const std::string& message) {
    std::string out(message.size(), '\0');
    SerialTraceMask::MaskMessage(reinterpret_cast<const unsigned char*>(message.data()),
                                 static_cast<int>(message.size()), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string MaskChunk(const std::string& held, const std::string& chunk) {
    std::string out(chunk.size(), '\0');
    SerialTraceMask::MaskFrames(reinterpret_cast<const unsigned char*>(held.data()), static_cast<int>(held.size()),
                                reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()),
                                reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// A frame whose body holds no DLE: its body sits at positions 2 to size - 4.
std::string BodyOfFrame(const std::string& frame) { return frame.substr(2, frame.size() - 5); }

struct MessageCase {
    const char* what;
    std::string message;
    std::string shown;
};

// Card numbers that pass the Luhn check, of 16, 13 and 19 digits.
const std::string kPan16 = "3718460927539166";
const std::string kPan13 = "5413782906143";
const std::string kPan19 = "6271943850617293849";

std::string Stars(std::size_t count) { return std::string(count, '*'); }

// A transfer amount message's header as the cash register builds it: 4200 of type '0', no
// second or third amount.
const std::string kTransferHeader = "Q" + std::string(20, '0') + "0042" "0" "0" "00000004200" "0" + std::string(11, ' ') +
                                    "0" + std::string(11, ' ');

}  // namespace

TEST(SerialTraceMaskTest, LocalModeMessagesShowOnlyTheLastFourCardCharacters) {
    const MessageCase cases[] = {
        {"16-digit card", "D 0034242424242424242;20260101120000;1;001;",
         "D 003************4242;20260101120000;1;001;"},
        {"19-digit card", "D 0031234567890123456789;x;", "D 003***************6789;x;"},
        {"card without separator", "D 0034242424242424242", "D 003************4242"},
        {"four characters only", "D 0031234;", "D 0031234;"},
        {"already masked", "D 003************1234;", "D 003************1234;"},
        {"empty card field", "D 003;20260101;", "D 003;20260101;"},
        {"short message", "D 00", "D 00"},
        // A display text is free text: the digit rule, not the card field's.
        {"other command code", "A004242424242424242;", "A00424242******4242;"},
        {"later fields untouched", "D 00312345678;20260101120000;1;001;000000000001;1234;00000004200;;",
         "D 003****5678;20260101120000;1;001;000000000001;1234;00000004200;;"},
    };
    for (const MessageCase& c : cases) EXPECT_EQ(MaskMessage(c.message), c.shown) << c.what;
}

TEST(SerialTraceMaskTest, EveryMessageShowsItsFieldsOfKnownLayoutAndHidesCardNumbersAndHostPayloads) {
    const std::string hostRequest = "0200 KORT " + kPan16 + " SPOR 3=" + kPan19 + "\x01\xFF";
    const std::string hostReply = "0210 GODKJENT " + kPan13;
    const MessageCase cases[] = {
        {"display text", "A00 KORT " + kPan16 + " OK", "A00 KORT 371846" + Stars(6) + "9166 OK"},
        {"display text from position 3", "A00" + kPan16, "A00371846" + Stars(6) + "9166"},
        {"receipt text", "B   " + kPan13 + " / " + kPan19, "B   541378***6143 / 627194" + Stars(9) + "3849"},
        {"a number that fails the Luhn check", "B   4000123456789010", "B   4000123456789010"},
        {"B2B data behind its all-digit header", "I1720000000" + kPan19 + ";",
         "I1720000000627194" + Stars(9) + "3849;"},
        {"data for the cash register", "I0720000000KORT " + kPan16, "I0720000000KORT 371846" + Stars(6) + "9166"},
        {"host request: header shown, body hidden", "I1020000000 030 " + hostRequest,
         "I1020000000 030 " + Stars(hostRequest.size())},
        {"host reply to the terminal", "I1120000000" + hostReply, "I1120000000" + Stars(hostReply.size())},
        {"host failure text", "I15200000001Mottak tidsavbrudd", "I15200000001Mottak tidsavbrudd"},
        {"transfer card data", "R" + kPan16 + "=2912", "R" + Stars(kPan16.size() + 5)},
        {"time stamp of 14 digits that passes the Luhn check",
         "D 003************9166;20261222101507;1;042;123456789012;0001;00000004200;;",
         "D 003************9166;20261222101507;1;042;123456789012;0001;00000004200;;"},
        {"time stamp ended by the message", "D 003;20261222101507", "D 003;20261222101507"},
        {"a card number where the time stamp belongs", "D 003;" + kPan19 + ";1;",
         "D 003;627194" + Stars(9) + "3849;1;"},
        {"free text after the result's fields", "D 003;20261222101507;1;042;123456789012;0001;00000004200;" + kPan16,
         "D 003;20261222101507;1;042;123456789012;0001;00000004200;371846" + Stars(6) + "9166"},
        {"text of a transfer amount message", "Q0000000" + std::string(";KORT ") + kPan13,
         "Q0000000;KORT 541378***6143"},
        {"transfer amount: the amounts shown, its text and details each judged alone",
         kTransferHeader + kPan16 + "\x1c" "KORT 3718 4609 2753 9166",
         kTransferHeader + "371846" + Stars(6) + "9166\x1c" "KORT 3718 46** **** 9166"},
        {"transfer amount header out of its layout: judged with its text",
         "Q00000000000000000000ABCD0000000004200" + kPan13, "Q00000000000000000000ABCD000000" + Stars(7) + "541" + Stars(6) + "6143"},
        {"transfer amount without text", kTransferHeader, kTransferHeader},
        {"grouped number in a display text", "A00 KORT 3782 822463 10005", "A00 KORT 3782 82**** *0005"},
        {"track data in a receipt", "B   SPOR " + kPan16 + "=2512101123", "B   SPOR 371846" + Stars(6) + "9166=" + Stars(10)},
        // Over-masked: windows that take in the length pass the Luhn check too.
        {"a number behind its length", "I1720000000" "16" + kPan16, "I17200000001637184" + Stars(7) + "9166"},
    };
    for (const MessageCase& c : cases) {
        EXPECT_EQ(MaskMessage(c.message), c.shown) << c.what;
        const std::string frame = sim::FrameCodec::Encode(c.message);
        if (c.message.find('\x10') == std::string::npos) {
            EXPECT_EQ(BodyOfFrame(MaskChunk("", frame)), c.shown) << c.what << " framed";
        }
    }
}

TEST(SerialTraceMaskTest, WholeFramesAreMaskedInsideTheirBody) {
    const std::string frame = sim::FrameCodec::Encode("D 0034242424242424242;20260101120000;");
    const std::string shown = MaskChunk("", frame);
    EXPECT_EQ(shown.find("424242424242"), std::string::npos);
    EXPECT_NE(shown.find("************4242;20260101120000;"), std::string::npos);
    EXPECT_EQ(shown.size(), frame.size());
    // Display text frames and bytes outside a frame get the digit rule.
    const std::string display = "noise" + sim::FrameCodec::Encode("A004242424242424242;");
    std::string expected = display;
    expected.replace(5 + 2, 20, "A00424242******4242;");
    EXPECT_EQ(MaskChunk("", display), expected);
    const std::string noise = "x" + kPan16 + "y" + sim::FrameCodec::Encode("A00 OK");
    EXPECT_EQ(MaskChunk("", noise).substr(0, 18), "x371846" + Stars(6) + "9166y");
}

TEST(SerialTraceMaskTest, ACardNumberSplitAcrossReadsIsNeverShownInEitherPart) {
    const std::string frame = sim::FrameCodec::Encode("D 0034242424242424242;20260101120000;");
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        const std::string first = MaskChunk("", frame.substr(0, cut));
        const std::string second = MaskChunk(frame.substr(0, cut), frame.substr(cut));
        const std::string both = first + second;
        // No more than the last four card digits ever appear, in the two renderings together.
        EXPECT_EQ(both.find("24242"), std::string::npos) << "cut at " << cut;
        EXPECT_EQ(both.size(), frame.size());
        // Once the field's end is in the first part, its last four digits can be shown.
        if (cut > frame.find(';')) {
            EXPECT_NE(both.find("************4242;"), std::string::npos) << "cut at " << cut;
        }
    }
}

TEST(SerialTraceMaskTest, FreeTextAndHostPayloadsSplitAcrossReadsNeverShowAHiddenByte) {
    struct SplitCase {
        const char* what;
        std::string message;
        std::string secret;  // the bytes that no rendering may show
        std::size_t from;    // where the hidden bytes start within the secret
        std::size_t to;      // and where they end
    };
    const std::string request = "0200 " + kPan16 + " 9F26";
    const SplitCase cases[] = {
        {"receipt", "B   KORT " + kPan16 + " OK", kPan16, 6, kPan16.size() - 4},
        {"B2B", "I1720000000" + kPan19, kPan19, 6, kPan19.size() - 4},
        {"display", "A00 " + kPan13 + ";", kPan13, 6, kPan13.size() - 4},
        {"host request", "I1020000000 030 " + request, request, 0, request.size()},
        {"card field", "D 003" + kPan19 + ";20261222101507;", kPan19, 0, kPan19.size() - 4},
        {"card number where the time stamp belongs", "D 003;" + kPan19 + ";", kPan19, 6, kPan19.size() - 4},
    };
    for (const SplitCase& c : cases) {
        const std::string frame = sim::FrameCodec::Encode(c.message);
        const std::size_t at = frame.find(c.secret);
        ASSERT_NE(at, std::string::npos) << c.what;
        for (std::size_t cut = 1; cut < frame.size(); ++cut) {
            const std::string both = MaskChunk("", frame.substr(0, cut)) + MaskChunk(frame.substr(0, cut), frame.substr(cut));
            for (std::size_t i = c.from; i < c.to; ++i) {
                EXPECT_EQ(both[at + i], '*') << c.what << ", cut at " << cut << ", byte " << i;
            }
        }
        // Read whole, the first six and last four of a number still show.
        if (c.from > 0) {
            EXPECT_EQ(MaskChunk("", frame).substr(at, 6), c.secret.substr(0, 6)) << c.what;
        }
        const std::string whole = MaskChunk("", frame);
        EXPECT_EQ(whole.substr(at + c.to), frame.substr(at + c.to)) << c.what;
    }
}

TEST(SerialTraceMaskTest, AnOpenRunOfDigitsShowsNoMoreThanItsFirstSix) {
    // The chunk ends inside a number: the rest may still come, so nothing after the sixth
    // digit is known to be shown whole.
    const std::string start = sim::FrameCodec::Encode("B   KORT " + kPan16).substr(0, 6 + 10);
    EXPECT_EQ(MaskChunk("", start).substr(6), "KORT 37184");
    const std::string longer = sim::FrameCodec::Encode("B   KORT " + kPan16).substr(0, 6 + 14);
    EXPECT_EQ(MaskChunk("", longer).substr(6), "KORT 371846***");
    // A short number ended by the frame shows whole; two numbers joined are both hidden.
    EXPECT_EQ(MaskMessage("B   123456789012"), "B   123456789012");
    EXPECT_EQ(MaskMessage("B   " + kPan16 + kPan16), "B   371846" + Stars(22) + "9166");
}

TEST(SerialTraceMaskTest, DoubledDleAndRestartedFramesAreHandled) {
    // A DLE inside the card field is doubled on the line: both bytes are masked.
    const std::string body = std::string("D 003") + "1234\x10" + "5678901234;";
    const std::string shown = MaskChunk("", sim::FrameCodec::Encode(body));
    EXPECT_EQ(shown.find("\x10\x10"), std::string::npos);
    EXPECT_NE(shown.find("***********1234;"), std::string::npos);
    // A frame abandoned by DLE STX mid-field is masked whole; the frame after it as usual.
    const std::string restarted = std::string("\x10\x02") + "D 0034242424242" + sim::FrameCodec::Encode("D 0035555666677778888;");
    const std::string out = MaskChunk("", restarted);
    EXPECT_EQ(out.find("4242"), std::string::npos);
    EXPECT_NE(out.find("************8888;"), std::string::npos);
    // A doubled DLE in a host payload is hidden with it.
    const std::string payload = std::string("I1120000000") + "AB\x10" + "CD";
    const std::string hidden = MaskChunk("", sim::FrameCodec::Encode(payload));
    EXPECT_EQ(hidden.substr(2, 11 + 6), "I1120000000" + Stars(6));
    // A read that ends between the two halves of a doubled DLE in the card field: the first
    // half is masked already, as the whole frame would mask it.
    const std::string card = sim::FrameCodec::Encode(std::string("D 003") + "\x10" + "12345678;");
    const std::size_t half = card.find("\x10\x10") + 1;
    EXPECT_EQ(MaskChunk("", card.substr(0, half)).back(), '*');
    EXPECT_EQ(MaskChunk("", card).substr(half - 1, 2), "**");
    const std::string display = sim::FrameCodec::Encode(std::string("A00 ") + "\x10" + "OK");
    const std::size_t displayHalf = display.find("\x10\x10") + 1;
    EXPECT_EQ(MaskChunk("", display.substr(0, displayHalf)).back(), '\x10');
}

TEST(SerialTraceMaskTest, NullOrEmptyInputWritesNothing) {
    unsigned char out[4] = {'x', 'x', 'x', 'x'};
    SerialTraceMask::MaskMessage(nullptr, 4, out);
    SerialTraceMask::MaskFrames(nullptr, 0, nullptr, 4, out);
    const unsigned char data[] = {'D', ' ', '0'};
    SerialTraceMask::MaskMessage(data, 0, out);
    EXPECT_EQ(out[0], 'x');
}

TEST(SerialTraceMaskTest, AStrayDleBeforeAFrameStillLeavesItsCardFieldMasked) {
    // The receiver takes DLE DLE STX as a frame opened by the second DLE; the trace has to
    // read the body as that frame too, not as free text where the digit rule shows more.
    const std::string line = "\x10" + sim::FrameCodec::Encode("D 0034242424242424242;20260101120000;");
    const std::string shown = MaskChunk("", line);
    EXPECT_EQ(shown.find("424242424"), std::string::npos);
    EXPECT_NE(shown.find("D 003************4242;20260101120000;"), std::string::npos);
    for (std::size_t cut = 1; cut < line.size(); ++cut) {
        const std::string both = MaskChunk("", line.substr(0, cut)) + MaskChunk(line.substr(0, cut), line.substr(cut));
        EXPECT_EQ(both.find("24242"), std::string::npos) << "cut at " << cut;
    }
}

TEST(SerialTraceMaskTest, ABodyTooLongForTheReceiverShowsNothingUntilTheNextFrame) {
    // Past the receiver's capacity the frame is lost to it and where it ends cannot be
    // told: a host payload that long must not reappear as free text.
    const std::string payload = std::string(5000, 'P') + " " + kPan16 + " \x10\x10 " + kPan13;
    const std::string lost = std::string("\x10\x02") + "I1020000000 030 " + payload;
    const std::string next = sim::FrameCodec::Encode("D 0035555666677778888;");
    const std::string line = lost + next;
    const std::string shown = MaskChunk("", line);
    EXPECT_EQ(shown.substr(0, 2 + 16), lost.substr(0, 2 + 16));
    EXPECT_EQ(shown.substr(2 + 16, payload.size()), Stars(payload.size()));
    EXPECT_NE(shown.find("\x02" "D 003************8888;", lost.size()), std::string::npos);
    for (const std::size_t cut : {std::size_t{2 + 16 + 4095}, std::size_t{2 + 16 + 4200}, lost.size() + 1}) {
        const std::string both = MaskChunk("", line.substr(0, cut)) + MaskChunk(line.substr(0, cut), line.substr(cut));
        EXPECT_EQ(both.substr(2 + 16, payload.size()), Stars(payload.size())) << "cut at " << cut;
    }
}

TEST(SerialTraceMaskTest, EveryFormSplitAcrossTwoReadsHidesAtLeastWhatTheWholeHides) {
    const std::string messages[] = {
        "B   KORT 3718 4609 2753 9166 NOK 42,00",
        "A00 3782-822463-10005",
        "B   SPOR2 " + kPan19 + "=25121010000012345678",
        "I1720000000" "16" + kPan16,
        kTransferHeader + kPan13 + "\x1c" "KORT 6271.9438.5061.7293.849",
    };
    for (const std::string& message : messages) {
        const std::string frame = sim::FrameCodec::Encode(message);
        const std::string whole = MaskChunk("", frame);
        ASSERT_NE(whole, frame) << message;
        for (std::size_t cut = 1; cut < frame.size(); ++cut) {
            const std::string both = MaskChunk("", frame.substr(0, cut)) + MaskChunk(frame.substr(0, cut), frame.substr(cut));
            for (std::size_t i = 0; i < frame.size(); ++i) {
                if (whole[i] == '*') EXPECT_EQ(both[i], '*') << message << ", cut at " << cut << ", byte " << i;
            }
        }
    }
}
