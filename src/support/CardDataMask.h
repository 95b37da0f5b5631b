// The digit rule that hides card numbers in free text before it reaches a trace line or
// the debugger output: the logger applies it to every line it writes, the serial link's
// frame trace to the free text of the frames it renders. It keeps no state and rewrites
// only the caller's buffer, so any thread may call it.
#pragma once

class CardDataMask {
public:
    static constexpr unsigned char MASK_CHARACTER = '*';
    // The card data field of a transaction result shows no more than its last four.
    static constexpr int KEPT_CHARACTERS = 4;

    // Every run of 13 to 19 digits that passes the Luhn check keeps its first six and last
    // four digits and has the rest replaced by '*', in place. Other bytes, and digit runs
    // that are not card numbers, stay as they are.
    static constexpr int PAN_MIN_DIGITS = 13;
    static constexpr int PAN_MAX_DIGITS = 19;
    static constexpr int PAN_SHOWN_FIRST = 6;
    static constexpr int PAN_SHOWN_LAST = 4;
    static void MaskCardNumbers(unsigned char* text, int length);
    static void MaskCardNumbers(char* text, int length) {
        MaskCardNumbers(reinterpret_cast<unsigned char*>(text), length);
    }
    static bool PassesLuhn(const unsigned char* digits, int count);
};
