/*
 * Checks that a reader over a message record stays within the length the record states. The tests
 * build a LinkMessage on the stack, put a MessageReader over it and watch the return values and
 * the position as reads succeed, fail or stop at a separator.
 */
#include "messages/MessageReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

LinkMessage Message(const std::string& bytes) {
    // Value-initialised, so the bytes after the copied text are zero. The copy has no bound of its
    // own: the text must fit in message.data.
    LinkMessage message{};
    message.length = static_cast<std::int32_t>(bytes.size());
    std::memcpy(message.data, bytes.data(), bytes.size());
    return message;
}

}  // namespace

TEST(MessageReaderTest, ReadsNeverPassTheLength) {
    const LinkMessage message = Message("ab");
    MessageReader reader(message);
    char two[3] = {};
    unsigned char byte = 0;
    // A read that asks for more than is left takes nothing, so the two bytes are still there for
    // the next read.
    EXPECT_FALSE(reader.ReadBytes(two, 3));
    EXPECT_EQ(reader.Position(), 0);
    EXPECT_TRUE(reader.ReadBytes(two, 2));
    EXPECT_STREQ(two, "ab");
    EXPECT_FALSE(reader.ReadByte(byte));
    EXPECT_FALSE(reader.PeekByte(byte));
    reader.Skip(10);
    EXPECT_EQ(reader.Position(), 2);
    int rest = -1;
    reader.Rest(rest);
    EXPECT_EQ(rest, 0);
}

TEST(MessageReaderTest, LengthOutsideTheRecordReadsAsEmpty) {
    // Just below the range, just above it and the largest value: the length becomes 0 and is not
    // cut to the record size.
    for (std::int32_t length : {-1, LINK_MESSAGE_DATA_SIZE + 1, 0x7fffffff}) {
        LinkMessage message{};
        message.length = length;
        MessageReader reader(message);
        unsigned char byte = 0;
        EXPECT_EQ(reader.Length(), 0) << length;
        EXPECT_FALSE(reader.ReadByte(byte)) << length;
        EXPECT_EQ(reader.Count(0), 0) << length;
    }
}

TEST(MessageReaderTest, FieldStopsAtItsSeparatorOrItsCapacity) {
    struct Case {
        const char* bytes;
        int capacity;
        const char* field;
        int positionAfter;
    };
    const Case cases[] = {
        {"1234;rest", 8, "1234", 5},  // separator consumed
        {"123456;x", 4, "1234", 4},   // longer than the capacity: rest left for the next read
        {";x", 4, "", 1},             // empty field
        {"12", 4, "12", 2},           // ends with the message
    };
    for (const Case& c : cases) {
        const LinkMessage message = Message(c.bytes);
        MessageReader reader(message);
        // The capacity counts characters without a terminator: 4 lets "1234" through, so the
        // buffer is larger than the largest capacity.
        char field[16] = {};
        EXPECT_EQ(reader.ReadField(';', field, c.capacity), static_cast<int>(std::strlen(c.field))) << c.bytes;
        EXPECT_STREQ(field, c.field) << c.bytes;
        EXPECT_EQ(reader.Position(), c.positionAfter) << c.bytes;
    }
}
