/*
 * Checks the 'Q' message that is built from a GuiTransferAmountPayload. A fixed part of 62 bytes
 * ends with three pairs of a type byte and an eleven-character amount, starting at positions 26,
 * 38 and 50. The optional data text follows at position 62, and then a field separator and the
 * details text if there are details. Payload and Build hide the record handling, so the tests can
 * compare strings cut out by position.
 */
#include "messages/EcrTransferAmountMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "messages/CommandCodes.h"
#include "messages/MessageExamples.h"

namespace {

GuiTransferAmountPayload Payload(std::int32_t type1, std::int32_t amount1, std::int32_t type2, std::int32_t amount2,
                                 std::int32_t type3, std::int32_t amount3, const char* data = "",
                                 const char* details = "") {
    GuiTransferAmountPayload payload{};
    payload.type1 = type1;
    payload.amount1 = amount1;
    payload.type2 = type2;
    payload.amount2 = amount2;
    payload.type3 = type3;
    payload.amount3 = amount3;
    std::memcpy(payload.OperID, "1234", 5);
    // The payload starts zeroed and the copy stops one byte before the end, so the text stays
    // terminated even when it is cut.
    std::strncpy(payload.data, data, sizeof payload.data - 1);
    std::strncpy(payload.details, details, sizeof payload.details - 1);
    return payload;
}

std::string Build(const GuiTransferAmountPayload& payload) {
    LinkMessage out{};
    EcrTransferAmountMessage(payload).GetByteArray(out);
    return BytesOf(out);
}

}  // namespace

TEST(EcrTransferAmountMessageTest, WithoutTextsIsExactly62Bytes) {
    EXPECT_EQ(Build(Payload(0x30, 1250, 0x30, 0, 0x30, 0)), BytesFromHex(outgoing::kTransferPlain.hex));
}

TEST(EcrTransferAmountMessageTest, OnlyDetailsTextPutsFieldSeparatorAtPosition62) {
    const std::string bytes = Build(Payload(0x30, 1250, 0x30, 0, 0x30, 0, "", "Vare 1"));
    EXPECT_EQ(bytes, BytesFromHex(outgoing::kTransferDetailsOnly.hex));
    // 62 fixed bytes, the separator and the six characters of "Vare 1" make 69. The separator is
    // sent even without a data text, so the details are not taken for data.
    ASSERT_EQ(bytes.size(), 69u);
    EXPECT_EQ(bytes[62], '\x1C');
}

TEST(EcrTransferAmountMessageTest, DataTextComesBeforeSeparatorAndDetails) {
    const std::string bytes = Build(Payload(0x30, 1, 0x30, 0, 0x30, 0, "REF42", "Art"));
    // The literal is split because a hex escape takes in all hex digits that follow, and the 'A'
    // of "Art" would become part of it.
    EXPECT_EQ(bytes.substr(62), "REF42\x1C" "Art");
}

TEST(EcrTransferAmountMessageTest, OnlyDataTextAddsNoSeparator) {
    EXPECT_EQ(Build(Payload(0x30, 1, 0x30, 0, 0x30, 0, "REF42")).substr(62), "REF42");
}

// The first amount is sent in each row. The second is sent only when type1 is 0x33, and the third
// only when type3 is not 0x30; otherwise eleven spaces take their place. A third amount of 0 with
// type3 0x31 is sent as zeros, not as spaces. Amounts are written as unsigned 32-bit values, so -1
// becomes 04294967295.
TEST(EcrTransferAmountMessageTest, AmountFieldsFollowTypeRules) {
    struct Case {
        std::int32_t type1, amount1, type2, amount2, type3, amount3;
        const char* field1;  // positions 27 to 37
        const char* field2;  // positions 39 to 49
        const char* field3;  // positions 51 to 61
    } cases[] = {
        {0x30, 1250, 0x30, 0, 0x30, 0, "00000001250", "           ", "           "},
        {0x30, -1, 0x30, 0, 0x30, 0, "04294967295", "           ", "           "},
        {0x33, 100, 0x30, 500, 0x30, 0, "00000000100", "00000000500", "           "},
        {0x30, 100, 0x30, 500, 0x30, 0, "00000000100", "           ", "           "},
        {0x34, 100, 0x30, 500, 0x30, 77, "00000000100", "           ", "           "},
        {0x30, 100, 0x30, 0, 0x30, 999, "00000000100", "           ", "           "},
        {0x30, 100, 0x30, 0, 0x31, 0, "00000000100", "           ", "00000000000"},
        {0x33, 2147483647, 0x30, -2147483647 - 1, 0x31, 7, "02147483647", "02147483648", "00000000007"},
    };
    for (const Case& c : cases) {
        const std::string bytes = Build(Payload(c.type1, c.amount1, c.type2, c.amount2, c.type3, c.amount3));
        ASSERT_EQ(bytes.size(), 62u);
        EXPECT_EQ(bytes.substr(27, 11), c.field1) << "type1 " << c.type1 << " amount1 " << c.amount1;
        EXPECT_EQ(bytes.substr(39, 11), c.field2) << "type1 " << c.type1 << " amount2 " << c.amount2;
        EXPECT_EQ(bytes.substr(51, 11), c.field3) << "type3 " << c.type3 << " amount3 " << c.amount3;
    }
}

TEST(EcrTransferAmountMessageTest, TypeBytesAreLowBytesOfTheTypeValues) {
    // 0x133 is not 0x33, so the second amount stays unsent although its low byte is '3'.
    const std::string bytes = Build(Payload(0x133, 5, 0x232, 6, 0x130, 7));
    EXPECT_EQ(bytes[26], '3');
    EXPECT_EQ(bytes[38], '2');
    EXPECT_EQ(bytes[50], '0');
    EXPECT_EQ(bytes.substr(39, 11), "           ");
    // The same rule from the other side: 0x130 is not 0x30, so the third amount is sent although
    // its type byte reads '0'.
    EXPECT_EQ(bytes.substr(51, 11), "00000000007");
}

TEST(EcrTransferAmountMessageTest, UnterminatedTextsAreReadOnlyToTheirFieldSize) {
    GuiTransferAmountPayload payload = Payload(0x30, 1, 0x30, 0, 0x30, 0);
    // Filling both arrays completely leaves no terminator, so only the field sizes, 40 and 512,
    // can end the reading. The separator then falls at 62 + 40 = 102 and the details start at 103.
    std::memset(payload.data, 'D', sizeof payload.data);
    std::memset(payload.details, 'T', sizeof payload.details);
    const std::string bytes = Build(payload);
    ASSERT_EQ(bytes.size(), 62u + 40 + 1 + 512);
    EXPECT_EQ(bytes.substr(62, 40), std::string(40, 'D'));
    EXPECT_EQ(bytes[102], '\x1C');
    EXPECT_EQ(bytes.substr(103), std::string(512, 'T'));
}

// The getters return the payload values as numbers, not as the padded text that goes into the
// message.
TEST(EcrTransferAmountMessageTest, ReportsCodeValidityAndTracedFields) {
    EcrTransferAmountMessage message(Payload(0x33, 1250, 0x30, 500, 0x30, 0));
    EXPECT_EQ(message.GetCommandCode(), CMD_TRANSFER_AMOUNT);
    EXPECT_TRUE(message.IsValid());
    EXPECT_EQ(message.GetType1(), 0x33);
    EXPECT_EQ(message.GetAmount1(), 1250);
    EXPECT_EQ(message.GetAmount2(), 500);
}
