// A bounded read cursor over a received LinkMessage, the counterpart of MessageWriter: every
// read checks the message's length first and answers false (or reads nothing) instead of
// going past it, so no parser counts offsets by hand. Used by the incoming message classes
// on the controller thread; it holds a reference to the message and no state of its own
// beyond the position.
//
// Usage: `MessageReader reader(received); unsigned char code; if (!reader.ReadByte(code)) ...`
#pragma once

#include <cstddef>

#include "support/LinkMessage.h"

class MessageReader {
public:
    // A length outside 0 to 4096 reads as an empty message.
    explicit MessageReader(const LinkMessage& message);

    int Length() const { return m_length; }
    int Position() const { return m_position; }
    int Remaining() const { return m_length - m_position; }
    bool AtEnd() const { return m_position >= m_length; }

    // The next byte without consuming it; false at the end.
    bool PeekByte(unsigned char& byte) const;
    bool ReadByte(unsigned char& byte);
    // All `count` bytes or none: false (and nothing consumed) when fewer remain.
    bool ReadBytes(void* target, std::size_t count);
    // Up to `capacity` bytes before the next `separator`; the separator is consumed when it
    // ends the field within the capacity. A field longer than the capacity stops after it
    // with nothing more consumed, so its rest is the next read's input. Returns the count.
    int ReadField(unsigned char separator, char* target, int capacity);
    // The bytes from the position to the end, consumed.
    const unsigned char* Rest(int& count);
    // Moves the position by `count`, no further than the end.
    void Skip(int count);
    // How often `byte` occurs from the position to the end.
    int Count(unsigned char byte) const;

private:
    const LinkMessage& m_message;
    int m_length;
    int m_position = 0;
};
