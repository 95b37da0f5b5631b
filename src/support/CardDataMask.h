// The digit rule that hides card numbers in free text before it reaches a trace line, the
// debugger output or any other output of ours: the logger applies it to every line it
// writes, the koru program and the Python package to what they print. It keeps no state
// and rewrites only the caller's buffer, so any thread may call it. The rule itself is
// CardNumberScanner's.
#pragma once

#include <string>

class CardDataMask {
public:
    static constexpr unsigned char MASK_CHARACTER = '*';
    // The card data field of a transaction result shows no more than its last four.
    static constexpr int KEPT_CHARACTERS = 4;

    // Every card number the scanner finds keeps its first six and last four digits and has
    // the rest replaced by '*', in place, with the data behind it on a track; other bytes
    // stay as they are.
    static void MaskCardNumbers(unsigned char* text, int length);
    static void MaskCardNumbers(char* text, int length) {
        MaskCardNumbers(reinterpret_cast<unsigned char*>(text), length);
    }
    static std::string MaskedCardNumbers(std::string text);
};
