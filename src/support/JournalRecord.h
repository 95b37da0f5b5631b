// The line format of the transaction journal, shared by its writer (the controller thread)
// and its readers (the recovery check at Open, `koru last`, and any till that reads the
// file itself). One record is one line of flat JSON (text, integer and true/false values
// only) whose last member is "crc", the CRC-32 of the line up to that member, so a line cut
// short by a crash, or damaged, is told apart from a whole one. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace journal {

// CRC-32 (the polynomial of zip and PNG).
std::uint32_t Crc32(const char* data, std::size_t length);

// Builds one record: seq, time and type first, then the caller's members, then crc.
class RecordBuilder {
public:
    RecordBuilder(std::uint64_t seq, const platform::SYSTEMTIME& time, const char* type);
    void AddText(const char* key, const std::string& value);
    void AddNumber(const char* key, long long value);
    void AddBool(const char* key, bool value);
    // The finished line, newline included.
    std::string Finish() const;
    std::uint64_t Seq() const { return m_seq; }
    const std::string& TypeName() const { return m_type; }

private:
    void Key(const char* key);
    std::string m_text;
    std::uint64_t m_seq;
    std::string m_type;
};

struct Field {
    std::string key;
    std::string value;  // unescaped text, or the number or true/false as written
    bool isText = false;
};

struct Record {
    std::vector<Field> fields;  // in the order of the line, crc left out
    std::string line;           // the whole line as read, without its newline

    const Field* Find(const char* key) const;
    std::string Text(const char* key) const;
    long long Number(const char* key) const;  // 0 when missing or not a number
    std::string Type() const { return Text("type"); }
};

// True when `line` (no newline) is a whole record with a matching crc.
bool ParseRecordLine(const std::string& line, Record& out);

struct JournalContents {
    std::vector<Record> records;  // the whole lines, in file order
    // Each damaged line's place: the number of whole records before it.
    std::vector<std::size_t> damagedAt;
    int corruptLines = 0;         // damaged lines: each ends with its line feed but does not read
    bool tornLastLine = false;    // bytes after the last line feed: a write cut short, ignored
    std::uint64_t damagedSeq = 0; // the highest number a damaged line still shows at its start
};

// Splits file bytes into records. `cutAtStart`: the bytes are the tail of a longer file, so
// their first line is partial and skipped. A damaged line that the writer marked as the
// fragment of a failed write (the next record says "afterTorn") is no damage.
JournalContents ParseJournal(const std::string& bytes, bool cutAtStart);

// The last command of a journal and what became of it. Outcome records belong to their
// command by its number and its session, wherever they stand in the file.
struct LastTransaction {
    enum class Outcome { Unknown, Result, Error };
    bool haveCommand = false;
    Record command;
    Outcome outcome = Outcome::Unknown;
    Record outcomeRecord;  // the result or error record
    // The terminal is known to have received the answer to its result.
    bool confirmed = false;
    // An "unknown" record: the command failed after the terminal had it (LastError in it).
    bool failedAfterAcceptance = false;
    Record unknownRecord;
    // Damaged lines follow the last command that reads, or an outcome names a command that
    // does not read: the last command cannot be told, so haveCommand is false and the outcome
    // unknown; `command` still holds the last one that reads.
    bool lastCommandUnreadable = false;
    std::uint64_t lastSeq = 0;
    int corruptLines = 0;
    bool tornLastLine = false;
};

LastTransaction FindLastTransaction(const JournalContents& contents);

// Reads the journal at `path`; false with a reason in `error` when it cannot be read. A
// missing file is an empty journal. A tail without a line feed is passed over to the last
// line feed before it, however long. When `path` holds no command, the previous file,
// `path` + ".1", is read before it, as one journal.
bool ReadLastTransaction(const char* path, LastTransaction& out, std::string& error);

// The record as a JSON object without its crc member.
std::string RecordJson(const Record& record);

// The most of a journal file a reader takes in: its end, which holds the last command.
constexpr std::size_t JOURNAL_READ_LIMIT = 16u * 1024u * 1024u;

}  // namespace journal
