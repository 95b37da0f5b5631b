/*
 * Walks a received message with one position that moves forward only and does not pass the
 * accepted length. That rule keeps Remaining from going negative, which the unsigned comparison in
 * ReadBytes and the copying rely on. The message is referenced, not copied, so it must outlive the
 * reader.
 */
#include "messages/MessageReader.h"

#include <cstring>

MessageReader::MessageReader(const LinkMessage& message)
    : m_message(message),
      m_length(message.length >= 0 && message.length <= LINK_MESSAGE_DATA_SIZE ? message.length : 0) {}

bool MessageReader::PeekByte(unsigned char& byte) const {
    if (AtEnd()) return false;
    byte = m_message.data[m_position];
    return true;
}

bool MessageReader::ReadByte(unsigned char& byte) {
    if (!PeekByte(byte)) return false;
    ++m_position;
    return true;
}

bool MessageReader::ReadBytes(void* target, std::size_t count) {
    if (count > static_cast<std::size_t>(Remaining())) return false;
    std::memcpy(target, m_message.data + m_position, count);
    m_position += static_cast<int>(count);
    return true;
}

// Returns the count without terminating `target`. With capacity 3, "ABC;D" and separator ';' give
// 3 and leave D next; "ABCD;" also gives 3 but leaves "D;".
int MessageReader::ReadField(unsigned char separator, char* target, int capacity) {
    int copied = 0;
    while (m_position < m_length) {
        const unsigned char byte = m_message.data[m_position];
        if (byte == separator) {
            ++m_position;
            break;
        }
        // Tested after the separator, so a field that exactly fills the capacity still has its
        // separator consumed.
        if (copied == capacity) break;
        target[copied++] = static_cast<char>(byte);
        ++m_position;
    }
    return copied;
}

// The pointer leads into the message itself and lasts only as long as it does.
const unsigned char* MessageReader::Rest(int& count) {
    const unsigned char* rest = m_message.data + m_position;
    count = Remaining() > 0 ? Remaining() : 0;
    m_position = m_length;
    return rest;
}

void MessageReader::Skip(int count) {
    if (count <= 0) return;
    // Comparing with Remaining before adding keeps a huge count from overflowing the position.
    m_position = count >= Remaining() ? m_length : m_position + count;
}

int MessageReader::Count(unsigned char byte) const {
    int found = 0;
    for (int i = m_position; i < m_length; ++i)
        if (m_message.data[i] == byte) ++found;
    return found;
}
