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

namespace {

// The number a damaged line still shows, when it starts as every record does.
std::uint64_t LeadingSeq(const std::string& bytes, std::size_t pos, std::size_t end) {
    static const char head[] = "{\"seq\":";
    const std::size_t headLength = sizeof head - 1;
    if (end - pos <= headLength || bytes.compare(pos, headLength, head) != 0) return 0;
    std::uint64_t seq = 0;
    int digits = 0;
    for (std::size_t i = pos + headLength; i < end && digits < 19 && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        seq = seq * 10 + static_cast<std::uint64_t>(bytes[i] - '0');
        ++digits;
    }
    return seq;
}

bool IsOutcome(const std::string& type) {
    return type == "result" || type == "error" || type == "unknown" || type == "confirmed";
}

// An outcome belongs to a command by the command's number and its session; records of a
// journal written before sessions were recorded have none, and match by the number alone.
bool Belongs(const Record& outcome, const Record& command) {
    if (command.Number("seq") == 0 || outcome.Number("command") != command.Number("seq")) return false;
    // A late result written by a later session names the session of its command.
    const Field* mine = outcome.Find("commandSession") != nullptr ? outcome.Find("commandSession")
                                                                   : outcome.Find("session");
    const Field* its = command.Find("session");
    if (mine == nullptr || its == nullptr) return mine == its;
    return mine->value == its->value;
}

// The journal's bytes up to its last line feed: at most the read limit of them, and whether
// bytes without a line feed follow (a tail of any length is passed over, never taken for
// the end of the journal).
bool ReadWholeLines(const char* path, std::string& bytes, bool& cut, bool& tornTail, std::string& error) {
    std::uint64_t size = 0;
    int code = 0;
    std::uint64_t end = platform::END_OF_FILE;
    for (;;) {
        if (!platform::ReadDurableFileBefore(path, end, JOURNAL_READ_LIMIT, bytes, &size, &code)) {
            error = std::string(path) + ": " + platform::DurableFileErrorText(code);
            return false;
        }
        const std::uint64_t stop = end < size ? end : size;
        const std::uint64_t start = stop - bytes.size();
        const std::size_t newline = bytes.rfind('\n');
        if (newline == std::string::npos && start > 0) {
            end = start;
            continue;
        }
        const std::uint64_t lastLineEnd = newline == std::string::npos ? 0 : start + newline + 1;
        tornTail = size > lastLineEnd;
        if (lastLineEnd == stop) {
            cut = start > 0;
            return true;
        }
        if (lastLineEnd == 0) {
            bytes.clear();
            cut = false;
            return true;
        }
        end = lastLineEnd;
        if (!platform::ReadDurableFileBefore(path, end, JOURNAL_READ_LIMIT, bytes, &size, &code)) {
            error = std::string(path) + ": " + platform::DurableFileErrorText(code);
            return false;
        }
        cut = end > bytes.size();
        return true;
    }
}

bool ReadContents(const char* path, JournalContents& contents, std::string& error) {
    std::string bytes;
    bool cut = false;
    bool tornTail = false;
    if (!ReadWholeLines(path, bytes, cut, tornTail, error)) return false;
    contents = ParseJournal(bytes, cut);
    contents.tornLastLine = contents.tornLastLine || tornTail;
    return true;
}

}  // namespace

JournalContents ParseJournal(const std::string& bytes, bool cutAtStart) {
    JournalContents contents;
    std::size_t pos = 0;
    if (cutAtStart) {
        const std::size_t newline = bytes.find('\n');
        pos = newline == std::string::npos ? bytes.size() : newline + 1;
    }
    // A damaged line waits for the next whole record, which may mark it as a torn fragment.
    bool damagedPending = false;
    while (pos < bytes.size()) {
        const std::size_t newline = bytes.find('\n', pos);
        if (newline == std::string::npos) {
            contents.tornLastLine = true;
            break;
        }
        Record record;
        if (newline == pos) {
            // An empty line: what ends a fragment of no bytes.
        } else if (ParseRecordLine(bytes.substr(pos, newline - pos), record)) {
            if (damagedPending && record.Text("afterTorn") != "true") {
                contents.damagedAt.push_back(contents.records.size());
                ++contents.corruptLines;
            }
            damagedPending = false;
            contents.records.push_back(std::move(record));
        } else {
            if (damagedPending) {
                contents.damagedAt.push_back(contents.records.size());
                ++contents.corruptLines;
            }
            damagedPending = true;
            const std::uint64_t seq = LeadingSeq(bytes, pos, newline);
            if (seq > contents.damagedSeq) contents.damagedSeq = seq;
        }
        pos = newline + 1;
    }
    if (damagedPending) {
        contents.damagedAt.push_back(contents.records.size());
        ++contents.corruptLines;
    }
    return contents;
}

LastTransaction FindLastTransaction(const JournalContents& contents) {
    LastTransaction last;
    last.corruptLines = contents.corruptLines;
    last.tornLastLine = contents.tornLastLine;
    last.lastSeq = contents.damagedSeq;
    std::size_t commandIndex = contents.records.size();
    for (std::size_t i = 0; i < contents.records.size(); ++i) {
        const Record& record = contents.records[i];
        const long long seq = record.Number("seq");
        if (seq > 0 && static_cast<std::uint64_t>(seq) > last.lastSeq) last.lastSeq = static_cast<std::uint64_t>(seq);
        if (record.Type() == "command") commandIndex = i;
    }
    const bool haveCommand = commandIndex < contents.records.size();
    // Damage after the last command that reads may be a later command.
    for (const std::size_t at : contents.damagedAt) {
        if (!haveCommand || at > commandIndex) last.lastCommandUnreadable = true;
    }
    if (!haveCommand) return last;
    last.command = contents.records[commandIndex];
    for (std::size_t i = 0; i < contents.records.size(); ++i) {
        const Record& record = contents.records[i];
        const std::string type = record.Type();
        if (!IsOutcome(type)) continue;
        if (!Belongs(record, last.command)) {
            // An outcome after the last command for a command not in the file: that command
            // is a line that does not read.
            if (i > commandIndex && record.Number("command") != 0) {
                bool known = false;
                for (std::size_t k = 0; k < commandIndex && !known; ++k) {
                    known = contents.records[k].Type() == "command" && Belongs(record, contents.records[k]);
                }
                if (!known) last.lastCommandUnreadable = true;
            }
            continue;
        }
        if (type == "confirmed") {
            last.confirmed = true;
        } else if (type == "unknown") {
            if (!last.failedAfterAcceptance) last.unknownRecord = record;
            last.failedAfterAcceptance = true;
        } else if (last.outcome == LastTransaction::Outcome::Unknown) {
            // The first outcome counts: anything later for the same command is a copy.
            last.outcome = type == "result" ? LastTransaction::Outcome::Result : LastTransaction::Outcome::Error;
            last.outcomeRecord = record;
        }
    }
    if (last.lastCommandUnreadable) {
        last.outcome = LastTransaction::Outcome::Unknown;
        last.confirmed = false;
        last.failedAfterAcceptance = false;
        return last;
    }
    last.haveCommand = true;
    return last;
}

bool ReadLastTransaction(const char* path, LastTransaction& out, std::string& error) {
    out = LastTransaction{};
    JournalContents contents;
    if (!ReadContents(path, contents, error)) return false;
    out = FindLastTransaction(contents);
    if (out.haveCommand || out.lastCommandUnreadable) return true;
    // A file begun at a rotation may hold no command yet: the previous file is read with it,
    // so the last command and outcomes written after the rotation are taken together.
    const std::string old = std::string(path) + ".1";
    JournalContents older;
    std::string ignored;
    if (!ReadContents(old.c_str(), older, ignored) || older.records.empty()) return true;
    const std::size_t shift = older.records.size();
    for (const std::size_t at : contents.damagedAt) older.damagedAt.push_back(at + shift);
    older.corruptLines += contents.corruptLines;
    // A tail torn at the end of the previous file was left behind at the rotation.
    older.tornLastLine = contents.tornLastLine;
    if (contents.damagedSeq > older.damagedSeq) older.damagedSeq = contents.damagedSeq;
    for (Record& record : contents.records) older.records.push_back(std::move(record));
    out = FindLastTransaction(older);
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
