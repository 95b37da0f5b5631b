// Appends the fields of an outgoing message to a LinkMessage, growing its length by each
// field's width, in the field conventions of the terminal dialogue (ASCII digits, amounts
// of 11 digits, 11 spaces for an amount not sent). Used by the outgoing message classes on
// the controller thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/LinkMessage.h"

class MessageWriter {
public:
    // Starts the message: the length becomes 0.
    explicit MessageWriter(LinkMessage& out);

    void AppendByte(unsigned char byte);
    void AppendBytes(const void* bytes, std::size_t count);
    void AppendText(const char* text);
    // The 32-bit value taken as unsigned, so -1 is sent as 04294967295.
    void AppendAmount(std::int32_t amount);
    void AppendAmountNotSent();

private:
    LinkMessage& m_out;
};
