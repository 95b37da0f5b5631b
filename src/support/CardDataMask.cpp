/*
 * Masks card numbers in place: the scanner takes each byte and calls back with the positions to
 * overwrite.
 */
#include "support/CardDataMask.h"

#include "support/CardNumberScanner.h"

namespace {

class InPlace : public CardNumberScanner::Sink {
public:
    explicit InPlace(unsigned char* text) : m_text(text) {}
    // The scanner judges its own copies of the digits, so overwriting these cannot spoil a later,
    // overlapping window.
    void Hide(int position) override { m_text[position] = CardDataMask::MASK_CHARACTER; }

private:
    unsigned char* m_text;
};

}  // namespace

void CardDataMask::MaskCardNumbers(unsigned char* text, int length) {
    if (text == nullptr) return;
    InPlace sink(text);
    CardNumberScanner scanner(sink);
    for (int i = 0; i < length; ++i) scanner.Feed(text[i], i);
    scanner.End(false);
}

std::string CardDataMask::MaskedCardNumbers(std::string text) {
    if (!text.empty()) MaskCardNumbers(text.data(), static_cast<int>(text.size()));
    return text;
}
