#include "link/SerialTraceMask.h"

#include <cstring>

#include "link/SerialFrameDecoder.h"
#include "support/CardDataMask.h"
#include "support/CardNumberScanner.h"

namespace {

constexpr unsigned char DLE = SerialFrameDecoder::DLE;
constexpr unsigned char SEPARATOR = ';';

constexpr unsigned char DISPLAY_TEXT = 'A';
constexpr unsigned char PRINT_TEXT = 'B';
constexpr unsigned char LOCAL_MODE = 'D';
constexpr unsigned char SEND_DATA = 'I';
constexpr unsigned char TRANSFER_CARD_DATA = 'R';
constexpr unsigned char TRANSFER_AMOUNT = 'Q';

// Display and receipt texts start at position 4; position 3 is read by nobody and usually a
// space, so a number that starts there is still seen whole.
constexpr int TEXT_POSITION = 3;
constexpr int CARD_DATA_POSITION = 5;
constexpr int TIMESTAMP_WIDTH = 14;
constexpr int SEND_DATA_POSITION = 11;
constexpr int HOST_REQUEST_POSITION = 16;

// The transfer amount message's header after its command code (positions 1 to 61): the
// fields of digits in it, each with its first position and width; an amount not sent is
// blank. The operator id and the amount types between them may hold any byte.
constexpr int TRANSFER_HEADER_SIZE = 61;
struct HeaderField {
    int start;
    int width;
    bool mayBeBlank;
};
constexpr HeaderField TRANSFER_HEADER_FIELDS[] = {
    {1, 20, false}, {25, 1, false}, {27, 11, true}, {39, 11, true}, {51, 11, true},
};

bool IsDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// The chunk being rewritten; positions count from the first held byte, and only those inside
// the chunk are written.
class LineOut : public CardNumberScanner::Sink {
public:
    LineOut(int heldLength, int chunkLength, unsigned char* out)
        : m_heldLength(heldLength), m_chunkLength(chunkLength), m_out(out) {}

    void Mask(int position, int width) {
        for (int k = 0; k < width; ++k) {
            const int inChunk = position + k - m_heldLength;
            if (inChunk >= 0 && inChunk < m_chunkLength) m_out[inChunk] = CardDataMask::MASK_CHARACTER;
        }
    }

    void Hide(int position) override { Mask(position, 1); }

private:
    int m_heldLength;
    int m_chunkLength;
    unsigned char* m_out;
};

// How a body ended: closed by DLE ETX (or a whole message), abandoned by DLE STX or a
// protocol error, or cut off at the end of what was seen.
enum class Ending { Complete, Abandoned, Cut };

// The rules of one application message body, fed byte by byte with each byte's place on
// the line (a doubled DLE takes two bytes).
class BodyMask {
public:
    explicit BodyMask(LineOut& out) : m_out(out), m_text(out) {}

    void Start() {
        m_index = 0;
        m_region = Region::Shown;
        m_text.End(false);
        m_headerCount = 0;
        m_iCode[0] = m_iCode[1] = 0;
        m_cardCount = 0;
        m_timestampCount = 0;
    }

    void Byte(unsigned char byte, int position, int width) {
        const int index = m_index++;
        if (index == 0) {
            m_code = byte;
            if (m_code == TRANSFER_CARD_DATA) m_region = Region::Hidden;
            else if (m_code == TRANSFER_AMOUNT) m_region = Region::Header;
            else if (m_code != DISPLAY_TEXT && m_code != PRINT_TEXT && m_code != LOCAL_MODE && m_code != SEND_DATA)
                m_region = Region::Text;
            return;
        }
        if (m_code == SEND_DATA && index <= 2) m_iCode[index - 1] = byte;
        if (m_region == Region::Header) {
            HeaderByte(byte, position);
            return;
        }
        m_region = RegionAt(index);
        switch (m_region) {
        case Region::Shown: break;
        case Region::Hidden: m_out.Mask(position, width); break;
        case Region::Text: TextByte(byte, position); break;
        case Region::Card: CardByte(byte, position, width); break;
        case Region::Timestamp: TimestampByte(byte, position); break;
        case Region::Header: break;
        }
    }

    void End(Ending ending) {
        switch (m_region) {
        case Region::Text: m_text.End(ending == Ending::Cut); break;
        case Region::Card: EndCard(ending == Ending::Complete); break;
        case Region::Timestamp:
            // A field ended by the end of the message keeps to its layout as well.
            if (ending != Ending::Complete) {
                ReplayTimestamp();
                m_text.End(ending == Ending::Cut);
            }
            break;
        case Region::Header:
            // A header without text is shown when complete and in its layout; one cut short
            // is free text, as nothing of it is known to be an amount.
            if (ending != Ending::Complete || m_headerCount < TRANSFER_HEADER_SIZE || !HeaderKeepsLayout()) {
                ReplayHeader();
                m_text.End(ending == Ending::Cut);
            }
            break;
        case Region::Shown:
        case Region::Hidden: break;
        }
        m_region = Region::Shown;
    }

    // Whether the next data byte could be masked, once it is known to be one.
    bool MasksData() const {
        if (m_index == 0) return false;
        const Region next = RegionAt(m_index);
        return next == Region::Card || next == Region::Hidden;
    }

private:
    enum class Region { Shown, Text, Card, Timestamp, Header, Hidden };

    struct LineCharacter {
        int position;
        int width;
    };

    // The region that the byte at `index` opens, or the current one.
    Region RegionAt(int index) const {
        switch (m_code) {
        case DISPLAY_TEXT:
        case PRINT_TEXT:
            if (index == TEXT_POSITION) return Region::Text;
            break;
        case LOCAL_MODE:
            if (index == CARD_DATA_POSITION) return Region::Card;
            break;
        case SEND_DATA:
            if (m_iCode[0] == '1' && m_iCode[1] == '0') {
                if (index == HOST_REQUEST_POSITION) return Region::Hidden;
            } else if (m_iCode[0] == '1' && m_iCode[1] == '1') {
                if (index == SEND_DATA_POSITION) return Region::Hidden;
            } else if (index == SEND_DATA_POSITION) {
                return Region::Text;
            }
            break;
        default: break;
        }
        return m_region;
    }

    void TextByte(unsigned char byte, int position) { m_text.Feed(byte, position); }

    // The amounts of a transfer amount message are shown once the header is known to keep
    // to its layout, and its free text is then judged on its own: otherwise a number
    // written straight after the last amount would be one run with the amounts' digits.
    // A header out of its layout is judged as free text, with what follows it.
    void HeaderByte(unsigned char byte, int position) {
        if (m_headerCount < TRANSFER_HEADER_SIZE) {
            m_headerBytes[m_headerCount] = byte;
            m_headerPositions[m_headerCount] = position;
            ++m_headerCount;
            return;
        }
        if (!HeaderKeepsLayout()) ReplayHeader();
        m_headerCount = 0;
        m_region = Region::Text;
        TextByte(byte, position);
    }

    bool HeaderKeepsLayout() const {
        for (const HeaderField& field : TRANSFER_HEADER_FIELDS) {
            bool digits = true;
            bool spaces = field.mayBeBlank;
            for (int i = field.start; i < field.start + field.width; ++i) {
                digits = digits && IsDigit(m_headerBytes[i - 1]);
                spaces = spaces && m_headerBytes[i - 1] == ' ';
            }
            if (!digits && !spaces) return false;
        }
        return true;
    }

    void ReplayHeader() {
        for (int i = 0; i < m_headerCount; ++i) TextByte(m_headerBytes[i], m_headerPositions[i]);
        m_headerCount = 0;
    }

    // Only the last four characters can be shown, so each one is masked as soon as four
    // more have followed it.
    void CardByte(unsigned char byte, int position, int width) {
        if (byte == SEPARATOR) {
            EndCard(true);
            m_region = Region::Timestamp;
            m_timestampCount = 0;
            return;
        }
        LineCharacter& slot = m_cardLast[m_cardCount % CardDataMask::KEPT_CHARACTERS];
        if (m_cardCount >= CardDataMask::KEPT_CHARACTERS) m_out.Mask(slot.position, slot.width);
        slot = {position, width};
        ++m_cardCount;
    }

    void EndCard(bool complete) {
        if (!complete) {
            const int held = m_cardCount < CardDataMask::KEPT_CHARACTERS ? m_cardCount : CardDataMask::KEPT_CHARACTERS;
            for (int i = 0; i < held; ++i) m_out.Mask(m_cardLast[i].position, m_cardLast[i].width);
        }
        m_cardCount = 0;
    }

    // A time stamp is shown as it is only once it is known to keep to its width; until then
    // its bytes wait here, and a longer field is judged as free text.
    void TimestampByte(unsigned char byte, int position) {
        if (byte == SEPARATOR) {
            m_timestampCount = 0;
            m_region = Region::Text;
            return;
        }
        if (m_timestampCount < TIMESTAMP_WIDTH) {
            m_timestampBytes[m_timestampCount] = byte;
            m_timestampPositions[m_timestampCount] = position;
            ++m_timestampCount;
            return;
        }
        ReplayTimestamp();
        m_region = Region::Text;
        TextByte(byte, position);
    }

    void ReplayTimestamp() {
        for (int i = 0; i < m_timestampCount; ++i) TextByte(m_timestampBytes[i], m_timestampPositions[i]);
        m_timestampCount = 0;
    }

    LineOut& m_out;
    int m_index = 0;
    unsigned char m_code = 0;
    unsigned char m_iCode[2] = {};
    Region m_region = Region::Shown;
    CardNumberScanner m_text;
    LineCharacter m_cardLast[CardDataMask::KEPT_CHARACTERS] = {};
    int m_cardCount = 0;
    unsigned char m_timestampBytes[TIMESTAMP_WIDTH] = {};
    int m_timestampPositions[TIMESTAMP_WIDTH] = {};
    int m_timestampCount = 0;
    unsigned char m_headerBytes[TRANSFER_HEADER_SIZE] = {};
    int m_headerPositions[TRANSFER_HEADER_SIZE] = {};
    int m_headerCount = 0;
};

// The frames as the receiver's decoder finds them in the held bytes and the chunk read as
// one stream; the decoder says where each body starts and ends, this adds where its bytes
// sit on the line.
class FrameWalk {
public:
    explicit FrameWalk(LineOut& out) : m_out(out), m_body(out), m_outside(out) {}

    void Feed(unsigned char byte, int position) {
        using Event = SerialFrameDecoder::Event;
        using State = SerialFrameDecoder::State;
        const State before = m_decoder.CurrentState();
        const Event event = m_decoder.Feed(byte);
        if (m_lost) {
            // Where a body too long for the receiver ends can no longer be told, so nothing
            // is shown until a frame opens again.
            if (event == Event::FrameOpened) {
                m_lost = false;
                m_body.Start();
            } else {
                m_out.Mask(position, 1);
            }
            return;
        }
        switch (event) {
        case Event::FrameDle: m_outside.End(false); break;
        case Event::OutsideFrame:
        case Event::NoStx: OutsideByte(byte, position); break;
        case Event::FrameOpened: m_body.Start(); break;
        case Event::InFrame: BodyByte(byte, position, before); break;
        case Event::BodyRestarted:
            m_body.End(Ending::Abandoned);
            m_body.Start();
            break;
        case Event::BadEscape:
            m_body.End(Ending::Abandoned);
            OutsideByte(byte, position);
            break;
        case Event::Overflow:
            m_body.End(Ending::Abandoned);
            if (before == State::DleInData) m_out.Mask(m_dlePosition, 1);
            m_out.Mask(position, 1);
            m_lost = true;
            break;
        case Event::FrameComplete:
        case Event::BadLrc: break;
        }
    }

    void Finish() {
        if (m_lost) return;
        using State = SerialFrameDecoder::State;
        const State state = m_decoder.CurrentState();
        // A DLE at the very end may be the first half of a doubled data byte.
        if (state == State::DleInData && m_body.MasksData()) m_out.Mask(m_dlePosition, 1);
        if (state == State::Data || state == State::DleInData) m_body.End(Ending::Cut);
        m_outside.End(true);
    }

private:
    void BodyByte(unsigned char byte, int position, SerialFrameDecoder::State before) {
        using State = SerialFrameDecoder::State;
        const State after = m_decoder.CurrentState();
        if (after == State::DleInData) {
            m_dlePosition = position;
        } else if (after == State::Lrc) {
            m_body.End(Ending::Complete);
        } else if (before == State::DleInData) {
            m_body.Byte(DLE, m_dlePosition, 2);
        } else {
            m_body.Byte(byte, position, 1);
        }
    }

    void OutsideByte(unsigned char byte, int position) {
        m_outside.Feed(byte, position);
    }

    LineOut& m_out;
    BodyMask m_body;
    CardNumberScanner m_outside;
    SerialFrameDecoder m_decoder;
    int m_dlePosition = 0;
    bool m_lost = false;
};

}  // namespace

void SerialTraceMask::MaskMessage(const unsigned char* message, int length, unsigned char* out) {
    if (message == nullptr || out == nullptr || length <= 0) return;
    std::memcpy(out, message, static_cast<std::size_t>(length));
    LineOut line(0, length, out);
    BodyMask body(line);
    body.Start();
    for (int i = 0; i < length; ++i) body.Byte(message[i], i, 1);
    body.End(Ending::Complete);
}

void SerialTraceMask::MaskFrames(const unsigned char* held, int heldLength, const unsigned char* chunk,
                                 int chunkLength, unsigned char* out) {
    if (chunk == nullptr || out == nullptr || chunkLength <= 0) return;
    if (held == nullptr || heldLength < 0) heldLength = 0;
    std::memcpy(out, chunk, static_cast<std::size_t>(chunkLength));
    LineOut line(heldLength, chunkLength, out);
    FrameWalk walk(line);
    for (int i = 0; i < heldLength; ++i) walk.Feed(held[i], i);
    for (int i = 0; i < chunkLength; ++i) walk.Feed(chunk[i], heldLength + i);
    walk.Finish();
}
