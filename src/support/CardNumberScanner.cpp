#include "support/CardNumberScanner.h"

#include <cstring>

namespace {

bool IsDigit(unsigned char character) { return character >= '0' && character <= '9'; }

// The characters that printed numbers are grouped by; only one of them joins two groups.
bool IsGroupSeparator(unsigned char character) { return character == ' ' || character == '-' || character == '.'; }

bool IsTrackSeparator(unsigned char character) { return character == '=' || character == 'D'; }

}  // namespace

bool CardNumberScanner::PassesLuhn(const unsigned char* digits, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        int digit = digits[count - 1 - i] - '0';
        if (i % 2 == 1) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        sum += digit;
    }
    return sum % 10 == 0;
}

void CardNumberScanner::Feed(unsigned char character, int position) {
    if (IsDigit(character)) {
        if (m_inTail) {
            m_sink.Hide(position);
            return;
        }
        m_separatorPending = false;
        Digit(character, position);
        return;
    }
    if (m_count > 0 && !m_separatorPending && !m_inTail) {
        if (IsGroupSeparator(character)) {
            m_separatorPending = true;
            return;
        }
        if (IsTrackSeparator(character) && m_runHeldNumber) {
            EndRun();
            m_inTail = true;
            return;
        }
    }
    EndRun();
    m_inTail = false;
}

void CardNumberScanner::End(bool cut) {
    if (cut) {
        // A window that ends in digits not seen yet starts at most PAN_MAX_DIGITS - 1 before
        // them and shows its first six: every held digit past the run's sixth may be covered.
        const long firstHeld = m_count - m_held;
        for (int i = 0; i < m_held; ++i) {
            if (firstHeld + i >= PAN_SHOWN_FIRST) m_sink.Hide(m_positions[i]);
        }
    }
    EndRun();
    m_inTail = false;
}

void CardNumberScanner::Digit(unsigned char digit, int position) {
    if (m_held == PAN_MAX_DIGITS) {
        std::memmove(m_digits, m_digits + 1, PAN_MAX_DIGITS - 1);
        std::memmove(m_positions, m_positions + 1, (PAN_MAX_DIGITS - 1) * sizeof m_positions[0]);
        --m_held;
    }
    m_digits[m_held] = digit;
    m_positions[m_held] = position;
    ++m_held;
    ++m_count;
    m_zerosAtEnd = digit == '0' ? m_zerosAtEnd + 1 : 0;
    HideWindowsEndingHere();
}

void CardNumberScanner::HideWindowsEndingHere() {
    for (int length = PAN_MIN_DIGITS; length <= m_held; ++length) {
        const int start = m_held - length;
        // Zeros alone pass the Luhn check but are no one's card number: they are the amounts
        // and counters of every message, and hiding them would hide nothing.
        if (length <= m_zerosAtEnd || !PassesLuhn(m_digits + start, length)) continue;
        m_runHeldNumber = true;
        for (int i = start + PAN_SHOWN_FIRST; i < m_held - PAN_SHOWN_LAST; ++i) m_sink.Hide(m_positions[i]);
    }
}

void CardNumberScanner::EndRun() {
    m_held = 0;
    m_count = 0;
    m_separatorPending = false;
    m_runHeldNumber = false;
    m_zerosAtEnd = 0;
}
