// The card number digit rule, fed one character at a time, so that a text read in pieces
// is judged as the whole would be. CardDataMask runs it over a whole line; the serial
// link's frame trace runs it over the free text of each frame, with each character's place
// on the line. One scanner belongs to one caller's stack; it keeps no other state.
//
// What it hides, by calling the sink for each character:
// - every window of 13 to 19 digits that passes the Luhn check, inside a run of digits of
//   any length, from its seventh digit to its fifth from last, unless it is all zeros; a
//   run may be written in groups joined by single spaces, dashes or dots
//   ("4111 1111 1111 1111");
// - after a run that held such a window, the digits behind an '=' or 'D' that follows it
//   at once (the expiry date and discretionary data of track 2 and its hexadecimal form);
// - at a cut (more text may follow), every digit of an open run from its seventh on that
//   a window completed later could still cover.
#pragma once

class CardNumberScanner {
public:
    class Sink {
    public:
        virtual void Hide(int position) = 0;

    protected:
        ~Sink() = default;
    };

    explicit CardNumberScanner(Sink& sink) : m_sink(sink) {}

    // One character and where the caller keeps it.
    void Feed(unsigned char character, int position);
    // The text ends here: `cut` when what follows has not been seen yet.
    void End(bool cut);

    static constexpr int PAN_MIN_DIGITS = 13;
    static constexpr int PAN_MAX_DIGITS = 19;
    static constexpr int PAN_SHOWN_FIRST = 6;
    static constexpr int PAN_SHOWN_LAST = 4;
    static bool PassesLuhn(const unsigned char* digits, int count);

private:
    void Digit(unsigned char digit, int position);
    void HideWindowsEndingHere();
    void EndRun();

    Sink& m_sink;
    // The last PAN_MAX_DIGITS digits of the run, in order, with their places.
    unsigned char m_digits[PAN_MAX_DIGITS] = {};
    int m_positions[PAN_MAX_DIGITS] = {};
    int m_held = 0;
    // Digits in the run so far, however many are held.
    long m_count = 0;
    // How many of the held digits, counted back from the last, are zeros.
    int m_zerosAtEnd = 0;
    bool m_separatorPending = false;
    bool m_runHeldNumber = false;
    bool m_inTail = false;
};
