/*
 * Follows a journal record from the line RecordBuilder writes, through ParseRecordLine and
 * ParseJournal, to the answer FindLastTransaction gives about the last command: whether there is
 * one, and how it ended. ReadLastTransaction gives the same answer from a file, turning to the
 * file before it when the newer one holds no command. The early tests fix the line format and its
 * checksum; the later ones cut, damage and reorder lines to show that doubt ends as an unknown
 * outcome, and that sequence numbers go on from the highest one found.
 */
#include "support/JournalRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TempDir.h"

namespace {

using journal::LastTransaction;
using journal::Record;
using journal::RecordBuilder;

// A fixed time makes the written text predictable. Its small values also test the padding: minute
// 5, second 9 and 42 milliseconds must come out as 05:09.042.
platform::SYSTEMTIME Noon() {
    platform::SYSTEMTIME time{};
    time.wYear = 2026;
    time.wMonth = 12;
    time.wDay = 24;
    time.wHour = 12;
    time.wMinute = 5;
    time.wSecond = 9;
    time.wMilliseconds = 42;
    return time;
}

// Makes one complete line with its line feed, so lines can be joined into a journal as they are. A
// negative command leaves the field out, while 0 is written: that is how a result that answers no
// command is made.
std::string Line(std::uint64_t seq, const char* type, long long command = -1) {
    RecordBuilder record(seq, Noon(), type);
    if (command >= 0) record.AddNumber("command", command);
    if (std::string(type) == "command") {
        record.AddText("method", "Purchase");
        record.AddNumber("amount1", 12500);
    }
    // ReadLastTransaction's test reads this amount back from outcomeRecord, to show that the
    // outcome's values come along with its kind.
    if (std::string(type) == "result") record.AddNumber("TotalAmount", 12500);
    return record.Finish();
}

// The nine digits are the customary check input for CRC-32, so a wrong polynomial, bit order or
// final inversion shows here. Empty input gives 0 because the all-ones start value is inverted at
// the end.
TEST(JournalRecordTest, Crc32MatchesTheKnownCheckValue) {
    EXPECT_EQ(journal::Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(journal::Crc32("", 0), 0u);
}

TEST(JournalRecordTest, ARecordReadsBackWithEveryValueAndTheCrcLast) {
    RecordBuilder builder(7, Noon(), "result");
    // The 11 bytes are the ones that are hard to write as JSON: a quote, a backslash, a line feed,
    // another control byte, and three bytes above 0x7F that are not valid UTF-8 in this order. An
    // unescaped line feed would split the record in two.
    builder.AddText("display", std::string("a\"b\\c\n\x01 \xE6\xF8\xE5", 11));
    // The lowest 32-bit value, so both the sign and the full width must survive.
    builder.AddNumber("TotalAmount", -2147483647LL - 1);
    builder.AddBool("BackupSolution", true);
    const std::string line = builder.Finish();
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find_first_of(std::string("\x01\xE6", 2)), std::string::npos) << "the line stays ASCII";
    // The number, time and type come first and in this order, ahead of the values added by the
    // caller.
    const std::string head = "{\"seq\":7,\"time\":\"2026-12-24T12:05:09.042\",\"type\":\"result\",";
    EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
    EXPECT_NE(line.find(",\"crc\":\""), std::string::npos);

    Record record;
    // The parser takes a line without its line feed, so the last byte is cut off before the call.
    ASSERT_TRUE(journal::ParseRecordLine(line.substr(0, line.size() - 1), record)) << line;
    EXPECT_EQ(record.Number("seq"), 7);
    EXPECT_EQ(record.Type(), "result");
    EXPECT_EQ(record.Text("time"), "2026-12-24T12:05:09.042");
    EXPECT_EQ(record.Text("display"), std::string("a\"b\\c\n\x01 \xE6\xF8\xE5", 11));
    EXPECT_EQ(record.Number("TotalAmount"), -2147483648LL);
    ASSERT_NE(record.Find("BackupSolution"), nullptr);
    EXPECT_EQ(record.Find("BackupSolution")->value, "true");
    // The checksum belongs to the line, not to the record: parsing checks it and leaves it out of
    // the fields, so RecordJson does not print it either.
    EXPECT_EQ(record.Find("crc"), nullptr);
    EXPECT_EQ(journal::RecordJson(record).find("crc"), std::string::npos);
}

TEST(JournalRecordTest, AnyChangedOrMissingByteMakesTheLineInvalid) {
    const std::string whole = Line(3, "command");
    const std::string line = whole.substr(0, whole.size() - 1);
    Record record;
    ASSERT_TRUE(journal::ParseRecordLine(line, record));
    for (std::size_t i = 0; i < line.size(); ++i) {
        std::string changed = line;
        // A byte that is already '7' becomes '8', so each round really changes the line. A CRC-32
        // detects any change within a single byte, wherever it falls.
        changed[i] = changed[i] == '7' ? '8' : '7';
        EXPECT_FALSE(journal::ParseRecordLine(changed, record)) << "byte " << i << ": " << changed;
        // The cuts run from the empty string to the line without its last byte.
        EXPECT_FALSE(journal::ParseRecordLine(line.substr(0, i), record)) << "cut at " << i;
    }
}

TEST(JournalRecordTest, ATornLastLineIsIgnoredAndADamagedMiddleLineCounted) {
    const std::string a = Line(1, "open");
    const std::string b = Line(2, "command");
    const std::string c = Line(3, "result", 2);
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t records;
        int corrupt;
        bool torn;
    };
    std::string damaged = b;
    // Byte 20 is the last digit of the year inside the time value. Quotes and braces stay in
    // place, so the line still looks like a record and only its content no longer fits the
    // checksum.
    damaged[20] = 'X';
    // The line feed is what makes a line count as written. In the third case every byte of the
    // record is there and its checksum fits, yet without the line feed it is torn and only two
    // records are returned.
    const std::vector<Case> cases = {
        {"whole", a + b + c, 3, 0, false},
        {"last cut without newline", a + b + c.substr(0, c.size() / 2), 2, 0, true},
        {"last line only its newline lost", a + b + c.substr(0, c.size() - 1), 2, 0, true},
        // A line with its line feed was written whole: damage there is damage, not a crash.
        {"last line damaged", a + b + damaged, 2, 1, false},
        {"middle line damaged", a + damaged + c, 2, 1, false},
        {"empty", "", 0, 0, false},
    };
    for (const Case& k : cases) {
        const journal::JournalContents contents = journal::ParseJournal(k.bytes, false);
        EXPECT_EQ(contents.records.size(), k.records) << k.name;
        EXPECT_EQ(contents.corruptLines, k.corrupt) << k.name;
        EXPECT_EQ(contents.tornLastLine, k.torn) << k.name;
    }
    // With true the bytes may start in the middle of a line, as when only a file's end is read.
    // The rest of the first line is dropped without being counted as corrupt; with false it would
    // be taken for a line of its own.
    const journal::JournalContents tail = journal::ParseJournal(a.substr(10) + b + c, true);
    EXPECT_EQ(tail.records.size(), 2u);
    EXPECT_EQ(tail.corruptLines, 0);
}

TEST(JournalRecordTest, TheLastCommandFindsItsOwnOutcomeOnly) {
    struct Case {
        const char* name;
        std::string bytes;
        bool haveCommand;
        LastTransaction::Outcome outcome;
        bool confirmed;
        long long commandSeq;
    };
    using O = LastTransaction::Outcome;
    // These lines have no session, so an outcome is matched by its command number. In the case of
    // the previous command, result 4 names command 2 while the last command is 3, so 3 stays
    // Unknown although a result follows it. A torn result also leaves its command named, since the
    // missing line feed shows that the writing was interrupted.
    const std::vector<Case> cases = {
        {"nothing", Line(1, "open"), false, O::Unknown, false, 0},
        {"no outcome", Line(1, "open") + Line(2, "command"), true, O::Unknown, false, 2},
        {"a result", Line(2, "command") + Line(3, "result", 2), true, O::Result, false, 2},
        {"a confirmed result", Line(2, "command") + Line(3, "result", 2) + Line(4, "confirmed", 2), true, O::Result,
         true, 2},
        {"an error", Line(2, "command") + Line(3, "error", 2), true, O::Error, false, 2},
        {"outcome of the previous command", Line(2, "command") + Line(3, "command") + Line(4, "result", 2), true,
         O::Unknown, false, 3},
        {"a result that answered no command", Line(2, "command") + Line(3, "result", 0), true, O::Unknown, false, 2},
        {"a restart after the command", Line(2, "command") + Line(3, "open") + Line(4, "close"), true, O::Unknown,
         false, 2},
        {"the result line torn", Line(2, "command") + Line(3, "result", 2).substr(0, 30), true, O::Unknown, false, 2},
    };
    for (const Case& k : cases) {
        const LastTransaction last = journal::FindLastTransaction(journal::ParseJournal(k.bytes, false));
        EXPECT_EQ(last.haveCommand, k.haveCommand) << k.name;
        EXPECT_EQ(last.outcome, k.outcome) << k.name;
        EXPECT_EQ(last.confirmed, k.confirmed) << k.name;
        // Without a command the record is empty, and Number gives 0 for a field that is not there.
        EXPECT_EQ(last.command.Number("seq"), k.commandSeq) << k.name;
    }
}

// Like Line, but with a session, because two sessions may use the same number. The amount is the
// number times 100, so command 5 has 500 and differs from its neighbours.
std::string SessionLine(std::uint64_t seq, const char* type, const char* session, long long command = -1,
                        bool afterTorn = false) {
    RecordBuilder record(seq, Noon(), type);
    record.AddText("session", session);
    if (command >= 0) record.AddNumber("command", command);
    if (std::string(type) == "command") record.AddNumber("amount1", static_cast<long long>(seq) * 100);
    if (std::string(type) == "unknown") record.AddNumber("LastError", 2103);
    // Written only when set. It tells the reader that the unreadable piece just before this record
    // is a known torn end and not a lost line.
    if (afterTorn) record.AddBool("afterTorn", true);
    return record.Finish();
}

// Changes the middle byte and keeps the length and the line feed, so the line counts as written
// but fails its check. The number at the start of the line stays readable, which the test of
// number 77 needs.
std::string Damaged(std::string line) {
    line[line.size() / 2] = line[line.size() / 2] == 'x' ? 'y' : 'x';
    return line;
}

// A damaged journal never names the wrong transaction: when the last command may be a line
// that does not read, the outcome is unknown and no command is named; outcomes belong to
// their command by number and session, never by their place.
TEST(JournalRecordTest, DamageAfterTheLastCommandOrAnOrphanOutcomeLeavesTheOutcomeUnknown) {
    using O = LastTransaction::Outcome;
    // In this table haveCommand and unreadable are opposites: either the last command is known and
    // named, or it may be a line that does not read. In the second state the command record still
    // holds the last one that reads, which must not be taken for the last transaction.
    struct Case {
        const char* name;
        std::string bytes;
        bool haveCommand;
        bool unreadable;
        O outcome;
        long long commandSeq;  // of the command named (haveCommand) or the last that reads
        bool failedAfterAcceptance;
    };
    // In the first case command 4 is damaged, so result 5 names a command that is not found, and
    // the payment of command 1 must not be reported in its place. A damaged result has the same
    // effect, because a line that fails its check might have been a command. Damage before the
    // last readable command changes nothing. With command 5 in sessions a and b, a result for
    // session a leaves session b's command Unknown.
    const std::vector<Case> cases = {
        {"the last command damaged, lines after it",
         SessionLine(1, "command", "a") + SessionLine(2, "result", "a", 1) + SessionLine(3, "confirmed", "a", 1) +
             Damaged(SessionLine(4, "command", "a")) + SessionLine(5, "result", "a", 4) + SessionLine(6, "close", "a"),
         false, true, O::Unknown, 1, false},
        {"the only command damaged, the last line", SessionLine(1, "open", "a") + Damaged(SessionLine(2, "command", "a")),
         false, true, O::Unknown, 0, false},
        {"the result of the last command damaged",
         SessionLine(1, "command", "a") + Damaged(SessionLine(2, "result", "a", 1)), false, true, O::Unknown, 1, false},
        {"an outcome naming a command not in the file",
         SessionLine(1, "command", "a") + SessionLine(2, "result", "a", 1) + SessionLine(4, "result", "a", 3), false,
         true, O::Unknown, 1, false},
        {"damage before the last command does not matter",
         Damaged(SessionLine(1, "command", "a")) + SessionLine(2, "command", "a") + SessionLine(3, "result", "a", 2),
         true, false, O::Result, 2, false},
        {"a fragment the writer marked is no damage",
         SessionLine(1, "command", "a") + SessionLine(2, "result", "a", 1) +
             SessionLine(3, "confirmed", "a", 1).substr(0, 30) + "\n" + SessionLine(4, "open", "b", -1, true),
         true, false, O::Result, 1, false},
        {"another session's outcome of the same number is not this command's",
         SessionLine(5, "command", "a") + SessionLine(5, "command", "b") + SessionLine(6, "result", "a", 5), true, false,
         O::Unknown, 5, false},
        {"this session's outcome wherever it stands",
         SessionLine(5, "command", "b") + SessionLine(6, "open", "c") + SessionLine(7, "result", "b", 5), true, false,
         O::Result, 5, false},
        {"a failure after the terminal had the payment",
         SessionLine(1, "command", "a") + SessionLine(2, "unknown", "a", 1), true, false, O::Unknown, 1, true},
        {"a late result after such a failure",
         SessionLine(1, "command", "a") + SessionLine(2, "unknown", "a", 1) + SessionLine(3, "result", "a", 1), true,
         false, O::Result, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const LastTransaction last = journal::FindLastTransaction(journal::ParseJournal(k.bytes, false));
        EXPECT_EQ(last.haveCommand, k.haveCommand);
        EXPECT_EQ(last.lastCommandUnreadable, k.unreadable);
        EXPECT_EQ(last.outcome, k.outcome);
        EXPECT_EQ(last.command.Number("seq"), k.commandSeq);
        EXPECT_EQ(last.failedAfterAcceptance, k.failedAfterAcceptance);
        // The record of the failure is kept even when a later result settles the outcome, as in
        // the last case.
        if (k.failedAfterAcceptance) EXPECT_EQ(last.unknownRecord.Number("LastError"), 2103);
    }
}

// A tail without a line feed, however long, is passed over to the last line feed before
// it; the numbers of the journal go on after its records, or after what a damaged line
// still shows.
TEST(JournalRecordTest, ALongTailWithoutALineFeedHidesNothingAndNumbersNeverRestart) {
    TempDir dir;
    // Both lines end in a line feed, so the zero bytes added below form a tail of their own and
    // leave the result whole.
    const std::string records = SessionLine(41, "command", "a") + SessionLine(42, "result", "a", 41);
    // With a tail of exactly the read limit, a reader that took only that many bytes from the end
    // would see zero bytes and no record, so it has to go back further to find the line feed.
    struct Case {
        const char* name;
        std::size_t tail;
    } cases[] = {
        {"short", 100},
        {"the read limit exactly", journal::JOURNAL_READ_LIMIT},
        {"past the read limit", 20u * 1000u * 1000u},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        dir.Write("j.log", records + std::string(k.tail, '\0'));
        LastTransaction last;
        std::string error;
        ASSERT_TRUE(journal::ReadLastTransaction(dir.File("j.log").c_str(), last, error)) << error;
        EXPECT_TRUE(last.haveCommand);
        EXPECT_EQ(last.command.Number("seq"), 41);
        EXPECT_EQ(last.outcome, LastTransaction::Outcome::Result);
        EXPECT_TRUE(last.tornLastLine);
        // The highest number is that of the result, 42, not that of the command it answers, 41.
        EXPECT_EQ(last.lastSeq, 42u);
    }
    dir.Write("j.log", Damaged(SessionLine(77, "open", "a")));
    LastTransaction last;
    std::string error;
    ASSERT_TRUE(journal::ReadLastTransaction(dir.File("j.log").c_str(), last, error));
    EXPECT_EQ(last.lastSeq, 77u) << "a damaged line's number is not given out again";
    // The line was an open, but its type cannot be relied on once the checksum fails, so it has to
    // count as a possible command.
    EXPECT_TRUE(last.lastCommandUnreadable);
}

TEST(JournalRecordTest, AMissingFileIsAnEmptyJournalAndAFolderIsAnError) {
    TempDir dir;
    LastTransaction last;
    std::string error;
    EXPECT_TRUE(journal::ReadLastTransaction(dir.File("none.log").c_str(), last, error)) << error;
    EXPECT_FALSE(last.haveCommand);
    // A folder exists but cannot be read as a journal. Taking it for an empty one would report
    // that there was no transaction, so the call fails and names the path.
    EXPECT_FALSE(journal::ReadLastTransaction(dir.Path().c_str(), last, error));
    EXPECT_NE(error.find(dir.Path()), std::string::npos);

    dir.Write("j.log", Line(5, "command") + Line(6, "result", 5));
    ASSERT_TRUE(journal::ReadLastTransaction(dir.File("j.log").c_str(), last, error));
    EXPECT_EQ(last.lastSeq, 6u);
    EXPECT_EQ(last.outcome, LastTransaction::Outcome::Result);
    EXPECT_EQ(last.outcomeRecord.Number("TotalAmount"), 12500);
}

TEST(JournalRecordTest, ACommandLeftInThePreviousFileByACrashDuringRotationIsFound) {
    TempDir dir;
    // Command and result are both in the older file and the newer one is still empty, as when a
    // crash comes between the renaming and the first new line.
    dir.Write("j.log.1", Line(7, "command") + Line(8, "result", 7));
    dir.Write("j.log", "");
    LastTransaction last;
    std::string error;
    ASSERT_TRUE(journal::ReadLastTransaction(dir.File("j.log").c_str(), last, error)) << error;
    EXPECT_TRUE(last.haveCommand);
    EXPECT_EQ(last.outcome, LastTransaction::Outcome::Result);
    EXPECT_EQ(last.lastSeq, 8u);

    // An open is no command, so the older file still supplies the transaction, while the last
    // number comes from the newer file: 9, not 8.
    dir.Write("j.log", Line(9, "open"));
    ASSERT_TRUE(journal::ReadLastTransaction(dir.File("j.log").c_str(), last, error));
    EXPECT_EQ(last.command.Number("seq"), 7);
    EXPECT_EQ(last.lastSeq, 9u) << "numbers go on from the newer file";

    dir.Write("j.log", Line(10, "command"));
    ASSERT_TRUE(journal::ReadLastTransaction(dir.File("j.log").c_str(), last, error));
    EXPECT_EQ(last.command.Number("seq"), 10);
    // The same object held a Result from the read before. It must be replaced, and the older
    // file's result for command 7 must not be given to command 10.
    EXPECT_EQ(last.outcome, LastTransaction::Outcome::Unknown);
}

}  // namespace
