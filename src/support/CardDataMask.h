// Hides card numbers before bytes reach a trace line: in a local mode message ('D') the
// card data field (from position 5 up to its ';') is shown as '*' except its last four
// characters. The links call it on whichever thread renders a message; it keeps no state
// and writes only the caller's output buffer, so the bytes handed on stay as received.
#pragma once

class CardDataMask {
public:
    static constexpr unsigned char MASK_CHARACTER = '*';
    static constexpr int KEPT_CHARACTERS = 4;

    // The digit rule for free text: every run of 13 to 19 digits that passes the Luhn check
    // keeps its first six and last four digits and has the rest replaced by '*', in place.
    // Other bytes, and digit runs that are not card numbers, stay as they are.
    static constexpr int PAN_MIN_DIGITS = 13;
    static constexpr int PAN_MAX_DIGITS = 19;
    static constexpr int PAN_SHOWN_FIRST = 6;
    static constexpr int PAN_SHOWN_LAST = 4;
    static void MaskCardNumbers(unsigned char* text, int length);
    static void MaskCardNumbers(char* text, int length) {
        MaskCardNumbers(reinterpret_cast<unsigned char*>(text), length);
    }
    static bool PassesLuhn(const unsigned char* digits, int count);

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
