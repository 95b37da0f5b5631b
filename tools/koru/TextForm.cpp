#include "TextForm.h"

#include <cstdio>

std::string MaskCardData(const std::string& cardData) {
    // Counted in characters, so a multi-byte character is one star.
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < cardData.size(); ++i) {
        if ((static_cast<unsigned char>(cardData[i]) & 0xC0) != 0x80 || characters.empty()) {
            characters.emplace_back(1, cardData[i]);
        } else {
            characters.back() += cardData[i];
        }
    }
    std::string out;
    const std::size_t keep = characters.size() > 4 ? characters.size() - 4 : 0;
    for (std::size_t i = 0; i < characters.size(); ++i) out += i < keep ? std::string("*") : characters[i];
    return out;
}

std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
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
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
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
