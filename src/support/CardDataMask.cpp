#include "support/CardDataMask.h"

#include <cstring>
#include <vector>

namespace {

constexpr unsigned char STX = 0x02;
constexpr unsigned char ETX = 0x03;
constexpr unsigned char DLE = 0x10;
constexpr unsigned char LOCAL_MODE = 'D';
constexpr unsigned char SEPARATOR = ';';
constexpr int CARD_DATA_POSITION = 5;

// Where one card data character sits on the line: a doubled DLE takes two bytes.
struct LineCharacter {
    int position;
    int width;
};

class FrameWalk {
public:
    FrameWalk(int heldLength, int chunkLength, unsigned char* out)
        : m_heldLength(heldLength), m_chunkLength(chunkLength), m_out(out) {}

    void Feed(unsigned char byte, int position) {
        switch (m_state) {
        case State::Idle:
            if (byte == DLE) m_state = State::FirstStx;
            break;
        case State::FirstStx:
            if (byte == STX) {
                StartBody();
                m_state = State::Data;
            } else {
                m_state = State::Idle;
            }
            break;
        case State::Data:
            if (byte == DLE) {
                m_state = State::DleInData;
                m_dlePosition = position;
            } else {
                BodyByte(byte, position, 1);
            }
            break;
        case State::DleInData:
            if (byte == DLE) {
                BodyByte(DLE, m_dlePosition, 2);
                m_state = State::Data;
            } else if (byte == ETX) {
                CloseField(true);
                m_state = State::Lrc;
            } else if (byte == STX) {
                CloseField(false);
                StartBody();
                m_state = State::Data;
            } else {
                CloseField(false);
                m_state = State::Idle;
            }
            break;
        case State::Lrc:
            m_state = State::Idle;
            break;
        }
    }

    // The end of what was seen: a field still open may go on in bytes not yet received.
    void Finish() { CloseField(false); }

private:
    enum class State { Idle, FirstStx, Data, DleInData, Lrc };

    void StartBody() {
        m_bodyIndex = 0;
        m_localMode = false;
        m_fieldOpen = false;
        m_field.clear();
    }

    void BodyByte(unsigned char byte, int position, int width) {
        const int index = m_bodyIndex++;
        if (index == 0) m_localMode = byte == LOCAL_MODE;
        if (!m_localMode || index < CARD_DATA_POSITION) return;
        if (index == CARD_DATA_POSITION) m_fieldOpen = true;
        if (!m_fieldOpen) return;
        if (byte == SEPARATOR) {
            CloseField(true);
            return;
        }
        m_field.push_back({position, width});
    }

    // A field known to be complete keeps its last characters; any other is masked whole.
    void CloseField(bool complete) {
        if (!m_fieldOpen) return;
        m_fieldOpen = false;
        const std::size_t kept = complete ? static_cast<std::size_t>(CardDataMask::KEPT_CHARACTERS) : 0;
        const std::size_t masked = m_field.size() > kept ? m_field.size() - kept : 0;
        for (std::size_t i = 0; i < masked; ++i) {
            for (int k = 0; k < m_field[i].width; ++k) MaskLineByte(m_field[i].position + k);
        }
        m_field.clear();
    }

    void MaskLineByte(int position) {
        const int inChunk = position - m_heldLength;
        if (inChunk >= 0 && inChunk < m_chunkLength) m_out[inChunk] = CardDataMask::MASK_CHARACTER;
    }

    int m_heldLength;
    int m_chunkLength;
    unsigned char* m_out;
    State m_state = State::Idle;
    int m_dlePosition = 0;
    int m_bodyIndex = 0;
    bool m_localMode = false;
    bool m_fieldOpen = false;
    std::vector<LineCharacter> m_field;
};

}  // namespace

void CardDataMask::MaskMessage(const unsigned char* message, int length, unsigned char* out) {
    if (message == nullptr || out == nullptr || length <= 0) return;
    std::memcpy(out, message, static_cast<std::size_t>(length));
    if (message[0] != LOCAL_MODE || length <= CARD_DATA_POSITION) return;
    int end = CARD_DATA_POSITION;
    while (end < length && message[end] != SEPARATOR) ++end;
    for (int i = CARD_DATA_POSITION; i < end - KEPT_CHARACTERS; ++i) out[i] = MASK_CHARACTER;
}

void CardDataMask::MaskFrames(const unsigned char* held, int heldLength, const unsigned char* chunk, int chunkLength,
                              unsigned char* out) {
    if (chunk == nullptr || out == nullptr || chunkLength <= 0) return;
    if (held == nullptr || heldLength < 0) heldLength = 0;
    std::memcpy(out, chunk, static_cast<std::size_t>(chunkLength));
    FrameWalk walk(heldLength, chunkLength, out);
    for (int i = 0; i < heldLength; ++i) walk.Feed(held[i], i);
    for (int i = 0; i < chunkLength; ++i) walk.Feed(chunk[i], heldLength + i);
    walk.Finish();
}

bool CardDataMask::PassesLuhn(const unsigned char* digits, int count) {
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

void CardDataMask::MaskCardNumbers(unsigned char* text, int length) {
    int i = 0;
    while (i < length) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        int end = i;
        while (end < length && text[end] >= '0' && text[end] <= '9') ++end;
        const int run = end - i;
        if (run >= PAN_MIN_DIGITS && run <= PAN_MAX_DIGITS && PassesLuhn(text + i, run))
            std::memset(text + i + PAN_SHOWN_FIRST, MASK_CHARACTER, run - PAN_SHOWN_FIRST - PAN_SHOWN_LAST);
        i = end;
    }
}
