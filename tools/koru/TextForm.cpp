/*
 * Turns texts from the control into what a person may see. Masking and escaping are separate
 * steps: the mask functions leave control characters alone, and Printable hides no digits, so a
 * caller needing both must apply both. ReceiptLines and FormatTimestamp already pass their text
 * through Printable where it is needed.
 */
#include "TextForm.h"

#include <cstdio>

#include "support/CardDataMask.h"

namespace {

// Where the card field of LocalModeResultData starts: after the result, the result
// character and the two issuer digits.
constexpr std::size_t CARD_FIELD_START = 4;
constexpr std::size_t TIMESTAMP_WIDTH = 14;

}  // namespace

std::string MaskCardData(const std::string& cardData) {
    // Counted in characters, so a multi-byte character is one star.
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < cardData.size(); ++i) {
        // A UTF-8 continuation byte has the top bits 10 and joins the character before it. The
        // empty test lets a text that begins with such a byte start a character, as back() needs
        // one.
        if ((static_cast<unsigned char>(cardData[i]) & 0xC0) != 0x80 || characters.empty()) {
            characters.emplace_back(1, cardData[i]);
        } else {
            characters.back() += cardData[i];
        }
    }
    std::string out;
    // The comparison keeps the unsigned subtraction from wrapping. Ten characters give keep = 6,
    // so "1234567890" becomes "******7890"; four or fewer stay as they are.
    const std::size_t keep = characters.size() > 4 ? characters.size() - 4 : 0;
    for (std::size_t i = 0; i < characters.size(); ++i) out += i < keep ? std::string("*") : characters[i];
    return out;
}

std::string MaskLocalModeResultData(const std::string& data) {
    if (data.size() <= CARD_FIELD_START) return data;
    std::size_t end = data.find(';', CARD_FIELD_START);
    if (end == std::string::npos) end = data.size();
    std::string shown = data.substr(0, CARD_FIELD_START) + MaskCardData(data.substr(CARD_FIELD_START, end - CARD_FIELD_START));
    if (end == data.size()) return shown;
    // A time stamp may pass the Luhn check; it is shown by its layout.
    std::size_t rest = end + 1;
    const std::size_t timestampEnd = data.find(';', rest);
    // Moves the start of the digit rule past the stamp. In "1A021234567890;" plus 14 characters
    // and ";55", end is 14, rest 15 and timestampEnd 29, so masking resumes at the second ';'.
    if (timestampEnd != std::string::npos && timestampEnd - rest == TIMESTAMP_WIDTH) rest = timestampEnd;
    return shown + data.substr(end, rest - end) + MaskCardNumbers(data.substr(rest));
}

std::string MaskCardNumbers(const std::string& text) {
    std::string out = text;
    // Masks in place within the copy, so the length stays the same.
    if (!out.empty()) CardDataMask::MaskCardNumbers(out.data(), static_cast<int>(out.size()));
    return out;
}

std::string Printable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int control = -1;
        if (c < 0x20 || c == 0x7F) {
            control = c;
        } else if (c == 0xC2 && i + 1 < text.size()) {
            // For U+0080 to U+009F the second byte equals the code point, so C2 85 is shown as
            // <85>. Other pairs, such as C2 A9, pass through.
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                control = next;
                ++i;
            }
        }
        if (control >= 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned>(control));
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> ReceiptLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;  // a line has begun that no separator has closed yet
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\x1c' || c == '\n' || c == '\r') {
            // CR LF counts as one separator, while two separators in a row give an empty line:
            // "A\r\n\nB" yields "A", "" and "B".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            // Escaping waits until the line is cut, because Printable would turn the separators
            // themselves into visible codes.
            lines.push_back(Printable(line));
            line.clear();
            open = false;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(Printable(line));
    return lines;
}

std::string FormatTimestamp(const std::string& timestamp) {
    // Only length and digits are checked, not ranges: "20309945000000" becomes "2030-99-45
    // 00:00:00".
    if (timestamp.size() != 14 || timestamp.find_first_not_of("0123456789") != std::string::npos) {
        return Printable(timestamp);
    }
    return timestamp.substr(0, 4) + "-" + timestamp.substr(4, 2) + "-" + timestamp.substr(6, 2) + " " +
           timestamp.substr(8, 2) + ":" + timestamp.substr(10, 2) + ":" + timestamp.substr(12, 2);
}

const char* ResultWord(int localModeResult) {
    switch (localModeResult) {
        case 1: return "APPROVED";
        case 0: return "DECLINED";
        default: return "NOT COMPLETED";
    }
}
