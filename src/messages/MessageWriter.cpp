#include "messages/MessageWriter.h"

#include <cstdio>
#include <cstring>

#include "messages/CommandCodes.h"

MessageWriter::MessageWriter(LinkMessage& out) : m_out(out) { m_out.length = 0; }

void MessageWriter::AppendByte(unsigned char byte) { AppendBytes(&byte, 1); }

void MessageWriter::AppendBytes(const void* bytes, std::size_t count) {
    // Every outgoing message is far below the record's capacity; the cut only keeps a
    // mistake in a caller from writing past the record.
    const std::size_t room = static_cast<std::size_t>(LINK_MESSAGE_DATA_SIZE - m_out.length);
    if (count > room) count = room;
    std::memcpy(m_out.data + m_out.length, bytes, count);
    m_out.length += static_cast<std::int32_t>(count);
}

void MessageWriter::AppendText(const char* text) { AppendBytes(text, std::strlen(text)); }

void MessageWriter::AppendAmount(std::int32_t amount) {
    char digits[AMOUNT_FIELD_WIDTH + 1];
    std::snprintf(digits, sizeof digits, "%011u", static_cast<unsigned>(static_cast<std::uint32_t>(amount)));
    AppendBytes(digits, AMOUNT_FIELD_WIDTH);
}

void MessageWriter::AppendAmountNotSent() { AppendText("           "); }
