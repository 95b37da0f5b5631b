/*
 * Turns journal records into checksummed JSON lines and back, and works out from them what became
 * of the last command. RecordBuilder grows its text member by member, and Finish seals it with a
 * CRC. In the other direction ReadLastTransaction loads the end of the file, ParseJournal splits
 * it at newlines, ParseRecordLine checks the CRC before LineReader takes the members apart, and
 * FindLastTransaction ties later records to the last command by its seq. Both directions must
 * agree on CRC_MEMBER and CRC_DIGITS, because the parser finds the checksum by counting back from
 * the line's end.
 */
#include "support/JournalRecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/FileSync.h"

namespace journal {
namespace {

constexpr char CRC_MEMBER[] = ",\"crc\":\"";
constexpr std::size_t CRC_MEMBER_LENGTH = sizeof CRC_MEMBER - 1;
constexpr std::size_t CRC_DIGITS = 8;

void AppendEscaped(std::string& out, const std::string& value) {
    out += '"';
    for (const char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Terminal texts are single bytes (Latin-1); each becomes the code point of the
            // same number, so the line stays plain ASCII.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A bounded cursor over one line: every read checks the end first.
class LineReader {
public:
    // Keeps a reference, so text must outlive the reader. ParseRecordLine sets end at the crc
    // member, which the cursor therefore never reaches.
    LineReader(const std::string& text, std::size_t end) : m_text(text), m_end(end) {}
    bool AtEnd() const { return m_pos >= m_end; }
    bool Peek(char c) const { return !AtEnd() && m_text[m_pos] == c; }
    bool Take(char c) {
        if (AtEnd() || m_text[m_pos] != c) return false;
        ++m_pos;
        return true;
    }
    bool ReadString(std::string& out) {
        out.clear();
        if (!Take('"')) return false;
        while (!AtEnd()) {
            const char c = m_text[m_pos++];
            if (c == '"') return true;
            // Without the cast, a byte from 0x80 up would be negative where char is signed and be
            // refused here as a control character.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (AtEnd()) return false;
            const char e = m_text[m_pos++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (m_end - m_pos < 4) return false;
                    int value = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int digit = HexValue(m_text[m_pos++]);
                        if (digit < 0) return false;
                        value = value * 16 + digit;
                    }
                    if (value > 0xFF) return false;  // the journal writes single bytes only
                    out += static_cast<char>(value);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
    // Collects a wide run of characters first and judges it afterwards: -12, true and false pass,
    // while 12a, null and a lone minus sign fail.
    bool ReadBare(std::string& out) {
        out.clear();
        if (!AtEnd() && m_text[m_pos] == '-') out += m_text[m_pos++];
        while (!AtEnd() && ((m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ||
                            (m_text[m_pos] >= 'a' && m_text[m_pos] <= 'z'))) {
            out += m_text[m_pos++];
        }
        if (out == "true" || out == "false") return true;
        if (out.empty() || out == "-") return false;
        for (std::size_t i = out[0] == '-' ? 1 : 0; i < out.size(); ++i) {
            if (out[i] < '0' || out[i] > '9') return false;
        }
        return out.size() <= 20;
    }

private:
    const std::string& m_text;
    std::size_t m_end;
    std::size_t m_pos = 0;
};

}  // namespace

// Works byte by byte through a table built once, on the first call; C++ makes that initialisation
// thread-safe.
std::uint32_t Crc32(const char* data, std::size_t length) {
    static const auto table = [] {
        struct Table {
            std::uint32_t entry[256];
        } t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Eight shifts, lowest bit first, fold the polynomial in whenever a 1 drops out;
            // 0xEDB88320 is its bit-reversed form.
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.entry[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc = table.entry[(crc ^ static_cast<unsigned char>(data[i])) & 0xFFu] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

RecordBuilder::RecordBuilder(std::uint64_t seq, const platform::SYSTEMTIME& time, const char* type)
    : m_seq(seq), m_type(type) {
    char head[96];
    std::snprintf(head, sizeof head, "{\"seq\":%llu,\"time\":\"%04u-%02u-%02uT%02u:%02u:%02u.%03u\"",
                  static_cast<unsigned long long>(seq), time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond, time.wMilliseconds);
    m_text = head;
    AddText("type", type);
}

void RecordBuilder::Key(const char* key) {
    m_text += ',';
    AppendEscaped(m_text, key);
    m_text += ':';
}

void RecordBuilder::AddText(const char* key, const std::string& value) {
    Key(key);
    AppendEscaped(m_text, value);
}

void RecordBuilder::AddNumber(const char* key, long long value) {
    Key(key);
    m_text += std::to_string(value);
}

void RecordBuilder::AddBool(const char* key, bool value) {
    Key(key);
    m_text += value ? "true" : "false";
}

// Leaves m_text unchanged, so a second call gives the same line. The checksum covers the text
// before the crc member's comma, and %08x pads it to the eight digits the parser counts on.
std::string RecordBuilder::Finish() const {
    char crc[CRC_DIGITS + 1];
    std::snprintf(crc, sizeof crc, "%08x", Crc32(m_text.data(), m_text.size()));
    return m_text + CRC_MEMBER + crc + "\"}\n";
}

// With a repeated key the first field wins.
const Field* Record::Find(const char* key) const {
    for (const Field& field : fields) {
        if (field.key == key) return &field;
    }
    return nullptr;
}

std::string Record::Text(const char* key) const {
    const Field* field = Find(key);
    return field != nullptr ? field->value : std::string();
}

long long Record::Number(const char* key) const {
    const Field* field = Find(key);
    // true and false are not text, yet they still give 0, since strtoll finds no digits in them.
    if (field == nullptr || field->isText) return 0;
    return std::strtoll(field->value.c_str(), nullptr, 10);
}

// Checks from the outside in: fixed tail, checksum, then members. After false, out may hold some
// of the fields and is not to be used.
bool ParseRecordLine(const std::string& line, Record& out) {
    out = Record{};
    const std::size_t tail = CRC_MEMBER_LENGTH + CRC_DIGITS + 2;  // ,"crc":"xxxxxxxx"}
    // tail is 8 + 8 + 2 = 18, so the subtraction below cannot wrap and leaves at least two
    // characters of body.
    if (line.size() < tail + 2) return false;
    const std::size_t body = line.size() - tail;
    if (line.compare(body, CRC_MEMBER_LENGTH, CRC_MEMBER) != 0) return false;
    if (line.compare(line.size() - 2, 2, "\"}") != 0) return false;
    std::uint32_t stated = 0;
    for (std::size_t i = 0; i < CRC_DIGITS; ++i) {
        const int digit = HexValue(line[body + CRC_MEMBER_LENGTH + i]);
        if (digit < 0) return false;
        stated = stated * 16 + static_cast<std::uint32_t>(digit);
    }
    // The body keeps the opening brace but not the closing one, which belongs to the tail; Finish
    // summed the same range.
    if (stated != Crc32(line.data(), body)) return false;

    LineReader reader(line, body);
    if (!reader.Take('{')) return false;
    bool first = true;
    while (!reader.AtEnd()) {
        if (!first && !reader.Take(',')) return false;
        first = false;
        Field field;
        if (!reader.ReadString(field.key) || !reader.Take(':')) return false;
        field.isText = reader.Peek('"');
        if (!(field.isText ? reader.ReadString(field.value) : reader.ReadBare(field.value))) return false;
        out.fields.push_back(std::move(field));
    }
    out.line = line;
    return !out.fields.empty();
}

// Apart from empty lines and a skipped first one, a line ends in records, corruptLines or
// tornLastLine. A good line, a fragment and a good line, newlines included, give two records and
// corruptLines 1; without the third line the fragment sets tornLastLine instead.
JournalContents ParseJournal(const std::string& bytes, bool cutAtStart) {
    JournalContents contents;
    std::size_t pos = 0;
    if (cutAtStart) {
        const std::size_t newline = bytes.find('\n');
        pos = newline == std::string::npos ? bytes.size() : newline + 1;
    }
    while (pos < bytes.size()) {
        const std::size_t newline = bytes.find('\n', pos);
        const bool whole = newline != std::string::npos;
        const std::size_t end = whole ? newline : bytes.size();
        const bool last = !whole || end + 1 >= bytes.size();
        Record record;
        if (whole && end == pos) {
            // An empty line: what ends a torn fragment when the next session begins.
        } else if (whole && ParseRecordLine(bytes.substr(pos, end - pos), record)) {
            contents.records.push_back(std::move(record));
        } else if (last) {
            contents.tornLastLine = true;
        } else {
            ++contents.corruptLines;
        }
        pos = whole ? newline + 1 : bytes.size();
    }
    return contents;
}

// Goes through the records twice: first for the highest seq and the last command, then for the
// records after that command whose command member equals its seq.
LastTransaction FindLastTransaction(const JournalContents& contents) {
    LastTransaction last;
    last.corruptLines = contents.corruptLines;
    last.tornLastLine = contents.tornLastLine;
    std::size_t commandIndex = contents.records.size();
    for (std::size_t i = 0; i < contents.records.size(); ++i) {
        const Record& record = contents.records[i];
        const long long seq = record.Number("seq");
        if (seq > 0 && static_cast<std::uint64_t>(seq) > last.lastSeq) last.lastSeq = static_cast<std::uint64_t>(seq);
        if (record.Type() == "command") commandIndex = i;
    }
    if (commandIndex == contents.records.size()) return last;
    last.haveCommand = true;
    last.command = contents.records[commandIndex];
    const long long seq = last.command.Number("seq");
    for (std::size_t i = commandIndex + 1; i < contents.records.size(); ++i) {
        const Record& record = contents.records[i];
        // Number gives 0 for a missing member, so without the test on seq a command lacking one
        // would match every later record that has no command member.
        if (record.Number("command") != seq || seq == 0) continue;
        const std::string type = record.Type();
        if (type == "confirmed") {
            last.confirmed = true;
        } else if (type == "result" || type == "error") {
            // The first outcome counts: anything later for the same command is a copy.
            if (last.outcome != LastTransaction::Outcome::Unknown) continue;
            last.outcome = type == "result" ? LastTransaction::Outcome::Result : LastTransaction::Outcome::Error;
            last.outcomeRecord = record;
        } else {
            continue;
        }
        last.outcomeLines.push_back(record.line);
    }
    return last;
}

bool ReadLastTransaction(const char* path, LastTransaction& out, std::string& error) {
    out = LastTransaction{};
    std::string bytes;
    int code = 0;
    if (!platform::ReadDurableFileTail(path, JOURNAL_READ_LIMIT, bytes, &code)) {
        error = std::string(path) + ": " + platform::DurableFileErrorText(code);
        return false;
    }
    // A read that fills the limit is taken for the tail of a longer file, so its first line is
    // skipped as partial.
    out = FindLastTransaction(ParseJournal(bytes, bytes.size() >= JOURNAL_READ_LIMIT));
    if (out.haveCommand) return true;
    // A crash between the rename of a full journal and the copy of its last command into
    // the new file leaves that command in the old file only.
    const std::string old = std::string(path) + ".1";
    // The old file is only a second chance: if it is unreadable or empty, the call still succeeds
    // with what path gave.
    if (!platform::ReadDurableFileTail(old.c_str(), JOURNAL_READ_LIMIT, bytes, &code) || bytes.empty()) return true;
    const LastTransaction older = FindLastTransaction(ParseJournal(bytes, bytes.size() >= JOURNAL_READ_LIMIT));
    if (!older.haveCommand) return true;
    // The new file may hold higher numbers than the old one: with 41 against 40, copying older
    // alone would set lastSeq back to 40.
    const std::uint64_t newest = out.lastSeq > older.lastSeq ? out.lastSeq : older.lastSeq;
    out = older;
    out.lastSeq = newest;
    return true;
}

// Text is escaped again because the fields hold it unescaped; numbers, true and false go out as
// they were read.
std::string RecordJson(const Record& record) {
    std::string out = "{";
    for (const Field& field : record.fields) {
        if (out.size() > 1) out += ',';
        AppendEscaped(out, field.key);
        out += ':';
        if (field.isText) {
            AppendEscaped(out, field.value);
        } else {
            out += field.value;
        }
    }
    return out + "}";
}

}  // namespace journal
