/*
 * Finds whole runs of digits in a text and masks the middle of those whose length and checksum fit
 * a card number.
 */
#include "support/CardDataMask.h"

#include <cstring>

bool CardDataMask::PassesLuhn(const unsigned char* digits, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        int digit = digits[count - 1 - i] - '0';
        // Counting from the right, every second digit is doubled; an 8 gives 16, and 16 - 9 = 7
        // equals 1 + 6.
        if (i % 2 == 1) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        sum += digit;
    }
    return sum % 10 == 0;
}

void CardDataMask::MaskCardNumbers(unsigned char* text, int length) {
    if (text == nullptr) return;
    int i = 0;
    while (i < length) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        int end = i;
        while (end < length && text[end] >= '0' && text[end] <= '9') ++end;
        const int run = end - i;
        // The length check also keeps the memset count positive: 13 digits leave 3 to mask, 16
        // leave 6.
        if (run >= PAN_MIN_DIGITS && run <= PAN_MAX_DIGITS && PassesLuhn(text + i, run))
            std::memset(text + i + PAN_SHOWN_FIRST, MASK_CHARACTER, run - PAN_SHOWN_FIRST - PAN_SHOWN_LAST);
        i = end;
    }
}
