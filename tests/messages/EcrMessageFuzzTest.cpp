/*
 * Feeds random and cut-off records to six parsers and checks that none lets bytes beyond the
 * received length affect its result. Summary runs one record through all six and writes what their
 * getters return into a string. ExpectNoReadPastLength compares that string for a record and for a
 * copy with zeros after the length, so a stray read shows up as a difference. Generator supplies
 * lengths and bytes for the random test, while another test cuts the known examples at each
 * possible length. The last two tests cover lengths outside the record and a completely full one.
 */
#include "messages/EcrMessage.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "messages/EcrDisplayTextMessage.h"
#include "messages/EcrLocalModeMessage.h"
#include "messages/EcrPrintTextMessage.h"
#include "messages/EcrReceivedSendDataMessage.h"
#include "messages/EcrResponseMessage.h"
#include "messages/EcrStatusResponseMessage.h"
#include "messages/MessageExamples.h"

namespace {

// Everything a parser lets its readers see, in one string. Two records that differ only
// after their length must give the same summary, or the parser read past the length.
std::string Summary(const LinkMessage& message) {
    std::string out;
    auto text = [&out](const char* bytes, std::size_t length) {
        out += bytes == nullptr ? std::string("<none>") : std::string(bytes, length);
        out += '|';
    };
    {
        EcrDisplayTextMessage m(message);
        out += m.IsValid() ? 'V' : 'v';
        out += m.GetDuNoFlag() ? 'D' : 'd';
        out += m.GetTypeFlag() ? 'T' : 't';
        text(m.GetText(), m.GetTextLength());
    }
    {
        EcrPrintTextMessage m(message);
        out += m.IsValid() ? 'V' : 'v';
        out += m.GetFirstMedium() ? 'F' : 'f';
        out += m.GetSecondMedium() ? 'S' : 's';
        text(m.GetText(), m.GetTextLength());
    }
    {
        EcrResponseMessage m(message);
        out += m.IsValid() ? 'V' : 'v';
        text(m.GetCode(), 2);
    }
    {
        EcrLocalModeMessage m(message);
        // Zeroed first, so bytes that CopyResult leaves alone are equal in both summaries and
        // cannot cause a false difference.
        LocalModeResult result{};
        m.CopyResult(result);
        out += m.IsValid() ? 'V' : 'v';
        out += m.GetResult() ? 'R' : 'r';
        out += m.GetResultAcc();
        out += std::string(m.GetIssuerID()) + '|' + std::string(m.GetCardData()) + '|' +
               std::string(m.GetTimestamp()) + '|' + std::to_string(m.GetVerificationMethod()) + '|' +
               std::to_string(m.GetSessionNumber()) + '|' + std::string(m.GetStanAuth()) + '|' +
               std::to_string(m.GetFourDigitNumber()) + '|' + std::to_string(m.GetTotalAmount()) + '|';
        // The whole array is taken, including what follows the terminator, so stray bytes copied
        // behind a short text are found as well.
        text(result.CardData, sizeof result.CardData);
        text(result.StanAuth, sizeof result.StanAuth);
    }
    {
        EcrStatusResponseMessage m(message);
        out += m.IsValid() ? 'V' : 'v';
        text(reinterpret_cast<const char*>(&m.GetStatusResponse()), sizeof(StatusResponse));
    }
    {
        EcrReceivedSendDataMessage m(message);
        out += m.IsValid() ? 'V' : 'v';
        out += std::to_string(m.GetICode()) + (m.IsLastBlock() ? "L" : "l") + std::to_string(m.GetHostTimeoutSeconds());
        text(reinterpret_cast<const char*>(m.GetData()), m.GetDataLength());
        text(reinterpret_cast<const char*>(m.GetHostRequest()), m.GetHostRequestLength());
    }
    return out;
}

class Generator {
public:
    explicit Generator(unsigned seed) : m_random(seed) {}

    // Half of the draws fall to the default, short lengths from 0 to 89 where the field boundaries
    // lie. The other half is shared evenly by the four special cases; case 2 stays within two
    // bytes of the record size on either side.
    int Length() {
        switch (Below(8)) {
            case 0: return static_cast<int>(m_random());  // any 32-bit value, mostly out of range
            case 1: return -Below(5000);
            case 2: return LINK_MESSAGE_DATA_SIZE - Below(3) + Below(3);
            case 3: return Below(LINK_MESSAGE_DATA_SIZE + 1);
            default: return Below(90);
        }
    }

    // Mostly bytes that steer the parsers deep: real command codes and field bytes.
    unsigned char Byte(std::size_t position) {
        // Three times in four the first byte comes from this list, so most records get past a
        // command code check. Elsewhere one byte in three is fully random and the rest come from
        // fieldBytes, where ';' stands three times to make separators more frequent. The "- 1" in
        // both lookups leaves out the literal's terminator.
        static const char codes[] = "ABD[b I";
        static const char fieldBytes[] = ";;;0123456789 !\"]01";
        if (position == 0 && Below(4) != 0) return static_cast<unsigned char>(codes[Below(sizeof codes - 1)]);
        if (Below(3) == 0) return static_cast<unsigned char>(m_random());
        return static_cast<unsigned char>(fieldBytes[Below(sizeof fieldBytes - 1)]);
    }

    // Gives 0 to bound - 1, so bound must be above zero.
    int Below(int bound) { return static_cast<int>(m_random() % static_cast<unsigned>(bound)); }

private:
    std::mt19937 m_random;
};

// `withTail` keeps its bytes after the length; the parse must see the same as with zeros there.
void ExpectNoReadPastLength(const LinkMessage& withTail, const std::string& label) {
    LinkMessage zeroTail = withTail;
    // A negative length counts as nothing received, so the whole data area is zeroed. With a
    // length at or above the record size the loop does not run and both records are the same.
    const int from = withTail.length < 0 ? 0 : withTail.length;
    for (int i = from; i < LINK_MESSAGE_DATA_SIZE; ++i) zeroTail.data[i] = 0;
    EXPECT_EQ(Summary(zeroTail), Summary(withTail)) << label << " length " << withTail.length;
}

}  // namespace

TEST(EcrMessageFuzzTest, RandomLengthsAndBytesStayInsideTheReceivedLength) {
    // The fixed seed repeats the same sequence on each run, so a failing round number can be
    // reproduced.
    Generator generator(20261222);
    for (int round = 0; round < 4000; ++round) {
        LinkMessage message{};
        message.length = generator.Length();
        // The whole data area is filled whatever the length is; without bytes behind the length
        // there would be nothing for a stray read to pick up.
        for (std::size_t i = 0; i < sizeof message.data; ++i) message.data[i] = generator.Byte(i);
        ExpectNoReadPastLength(message, "round " + std::to_string(round));
        if (HasFailure()) break;
    }
}

TEST(EcrMessageFuzzTest, EveryCutOfTheExamplesStaysInsideTheReceivedLength) {
    std::vector<MessageExample> examples(std::begin(received::kLocalMode), std::end(received::kLocalMode));
    examples.insert(examples.end(), std::begin(received::kDisplay), std::end(received::kDisplay));
    examples.insert(examples.end(), std::begin(received::kPrint), std::end(received::kPrint));
    examples.insert(examples.end(), std::begin(received::kResponse), std::end(received::kResponse));
    examples.push_back(received::kStatusResponse);
    examples.push_back(received::kSendDataHost);
    for (const MessageExample& example : examples) {
        const LinkMessage whole = LinkMessageFromHex(example.hex);
        for (int length = 0; length <= whole.length; ++length) {
            LinkMessage cut = whole;
            // Only the length shrinks. The rest of the real message stays behind the cut as
            // plausible field data, which a parser reading too far would take in.
            cut.length = length;
            ExpectNoReadPastLength(cut, example.name);
        }
    }
}

TEST(EcrMessageFuzzTest, LengthsOutsideTheRecordMakeEveryParserInvalid) {
    // The lowest int is written as a subtraction because 2147483648 does not fit in an int before
    // the minus sign is applied.
    for (int length : {-1, -2147483647 - 1, LINK_MESSAGE_DATA_SIZE + 1, 2147483647}) {
        LinkMessage message = LinkMessageFromHex(received::kLocalMode[3].hex);
        message.length = length;
        EXPECT_FALSE(EcrDisplayTextMessage(message).IsValid()) << length;
        EXPECT_FALSE(EcrPrintTextMessage(message).IsValid()) << length;
        EXPECT_FALSE(EcrResponseMessage(message).IsValid()) << length;
        EXPECT_FALSE(EcrLocalModeMessage(message).IsValid()) << length;
        EXPECT_FALSE(EcrStatusResponseMessage(message).IsValid()) << length;
        EXPECT_FALSE(EcrReceivedSendDataMessage(message).IsValid()) << length;
    }
}

TEST(EcrMessageFuzzTest, FullRecordIsReadToItsLastByte) {
    LinkMessage message{};
    message.length = LINK_MESSAGE_DATA_SIZE;
    message.data[0] = 'A';
    message.data[1] = '0';
    message.data[2] = '1';
    // Position 3 holds 'x' rather than a space and the message is still valid, so that byte does
    // not decide validity. The text starts at position 4, hence the size minus 4 below.
    for (int i = 3; i < LINK_MESSAGE_DATA_SIZE; ++i) message.data[i] = 'x';
    EcrDisplayTextMessage display(message);
    EXPECT_TRUE(display.IsValid());
    EXPECT_EQ(display.GetTextLength(), static_cast<std::size_t>(LINK_MESSAGE_DATA_SIZE - 4));
}
