// Hides card numbers before bytes reach a trace line: in a local mode message ('D') the
// card data field (from position 5 up to its ';') is shown as '*' except its last four
// characters. The links call it on whichever thread renders a message; it keeps no state
// and writes only the caller's output buffer, so the bytes handed on stay as received.
#pragma once

class CardDataMask {
public:
    static constexpr unsigned char MASK_CHARACTER = '*';
    static constexpr int KEPT_CHARACTERS = 4;

    // One whole application message, command code first: `out` (length bytes) receives the
    // message with the card data of a 'D' message masked; other messages are copied as is.
    static void MaskMessage(const unsigned char* message, int length, unsigned char* out);

    // Serial line bytes (DLE STX, body with doubled DLEs, DLE ETX, LRC). `held` are the bytes
    // received earlier that `chunk` continues (may be empty); `out` (chunkLength bytes)
    // receives the chunk with every card data byte of a 'D' frame masked. While a field is
    // still open at the end of what was seen, none of its bytes is known to be among the
    // last four, so all of them are masked.
    static void MaskFrames(const unsigned char* held, int heldLength, const unsigned char* chunk, int chunkLength,
                           unsigned char* out);
};
