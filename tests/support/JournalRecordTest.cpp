/*
 * Checks the journal from a single line up to whole files. RecordBuilder makes a line that ends in
 * a checksum, ParseRecordLine reads one back, ParseJournal splits many and sorts out damaged ones,
 * and FindLastTransaction pairs the last command with its outcome. ReadLastTransaction does all
 * this from disk, including the previous file left by a rotation. The later tests build their
 * input with Line(), so they rely on the round trip proved by the earlier ones.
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

// Builds a complete line, newline included. The default of -1 leaves the "command" field out,
// while 0 is written, which lets a test make a result that belongs to no command.
std::string Line(std::uint64_t seq, const char* type, long long command = -1) {
    RecordBuilder record(seq, Noon(), type);
    if (command >= 0) record.AddNumber("command", command);
    if (std::string(type) == "command") {
        record.AddText("method", "Purchase");
        record.AddNumber("amount1", 12500);
    }
    if (std::string(type) == "result") record.AddNumber("TotalAmount", 12500);
    return record.Finish();
}

TEST(JournalRecordTest, Crc32MatchesTheKnownCheckValue) {
    EXPECT_EQ(journal::Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(journal::Crc32("", 0), 0u);
}

TEST(JournalRecordTest, ARecordReadsBackWithEveryValueAndTheCrcLast) {
    RecordBuilder builder(7, Noon(), "result");
    // The explicit length of 11 covers a quote, a backslash, a newline, a control byte and three
    // bytes above 0x7F, which are the characters that need escaping in the line.
    builder.AddText("display", std::string("a\"b\\c\n\x01 \xE6\xF8\xE5", 11));
    // Written as a subtraction to reach -2147483648, the lowest 32-bit value, which must survive
    // the round trip with its sign.
    builder.AddNumber("TotalAmount", -2147483647LL - 1);
    builder.AddBool("BackupSolution", true);
    const std::string line = builder.Finish();
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find_first_of(std::string("\x01\xE6", 2)), std::string::npos) << "the line stays ASCII";
    const std::string head = "{\"seq\":7,\"time\":\"2026-12-24T12:05:09.042\",\"type\":\"result\",";
    EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
    EXPECT_NE(line.find(",\"crc\":\""), std::string::npos);

    Record record;
    // The parser takes the line without its newline, so the last byte is cut off first.
    ASSERT_TRUE(journal::ParseRecordLine(line.substr(0, line.size() - 1), record)) << line;
    EXPECT_EQ(record.Number("seq"), 7);
    EXPECT_EQ(record.Type(), "result");
    EXPECT_EQ(record.Text("time"), "2026-12-24T12:05:09.042");
    EXPECT_EQ(record.Text("display"), std::string("a\"b\\c\n\x01 \xE6\xF8\xE5", 11));
    EXPECT_EQ(record.Number("TotalAmount"), -2147483648LL);
    ASSERT_NE(record.Find("BackupSolution"), nullptr);
    EXPECT_EQ(record.Find("BackupSolution")->value, "true");
    // The checksum is used up by the parsing: it is neither a field of the record nor part of the
    // JSON made from it.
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
        // A byte that is already '7' becomes '8', so every round really changes the line.
        changed[i] = changed[i] == '7' ? '8' : '7';
        EXPECT_FALSE(journal::ParseRecordLine(changed, record)) << "byte " << i << ": " << changed;
        // Cutting at i tries every shorter prefix, from the empty line to the one that lacks only
        // its last byte.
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
    // Byte 20 is the last digit of the year, so "2026" becomes "202X". The line keeps its
    // structure and it is the checksum that gives it away.
    damaged[20] = 'X';
    // Only the last line can be torn. A line without its newline counts as torn even when its text
    // is whole, and a damaged last line is torn rather than corrupt. The same damage with a good
    // line after it raises the corrupt count instead.
    const std::vector<Case> cases = {
        {"whole", a + b + c, 3, 0, false},
        {"last cut without newline", a + b + c.substr(0, c.size() / 2), 2, 0, true},
        {"last line only its newline lost", a + b + c.substr(0, c.size() - 1), 2, 0, true},
        {"last line damaged", a + b + damaged, 2, 0, true},
        {"middle line damaged", a + damaged + c, 2, 1, false},
        {"empty", "", 0, 0, false},
    };
    for (const Case& k : cases) {
        const journal::JournalContents contents = journal::ParseJournal(k.bytes, false);
        EXPECT_EQ(contents.records.size(), k.records) << k.name;
        EXPECT_EQ(contents.corruptLines, k.corrupt) << k.name;
        EXPECT_EQ(contents.tornLastLine, k.torn) << k.name;
    }
    // With true the bytes may start in the middle of a line: the remains of the first line are
    // dropped without being counted as corrupt, which leaves records 2 and 3.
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
    // An outcome belongs to a command through its "command" number, not through its position. With
    // commands 2 and 3 followed by a result for 2, the last command is 3 and its outcome stays
    // Unknown. Lines such as "open" and "close" neither replace the command nor settle it.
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
        // Without a command the record is empty, and Number gives 0 for the absent field.
        EXPECT_EQ(last.command.Number("seq"), k.commandSeq) << k.name;
    }
}

TEST(JournalRecordTest, AMissingFileIsAnEmptyJournalAndAFolderIsAnError) {
    TempDir dir;
    LastTransaction last;
    std::string error;
    EXPECT_TRUE(journal::ReadLastTransaction(dir.File("none.log").c_str(), last, error)) << error;
    EXPECT_FALSE(last.haveCommand);
    // A path that exists but can't be read as a file must fail and name itself in the error, so
    // that it isn't mistaken for a journal with no transactions.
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
    // The state after a rotation that got no further than an empty new file: the command and its
    // result are only in the ".1" file.
    dir.Write("j.log.1", Line(7, "command") + Line(8, "result", 7));
    dir.Write("j.log", "");
    LastTransaction last;
    std::string error;
    ASSERT_TRUE(journal::ReadLastTransaction(dir.File("j.log").c_str(), last, error)) << error;
    EXPECT_TRUE(last.haveCommand);
    EXPECT_EQ(last.outcome, LastTransaction::Outcome::Result);
    EXPECT_EQ(last.lastSeq, 8u);

    // The two files are combined: command 7 still comes from the older one, while the last number,
    // 9, comes from the newer.
    dir.Write("j.log", Line(9, "open"));
    ASSERT_TRUE(journal::ReadLastTransaction(dir.File("j.log").c_str(), last, error));
    EXPECT_EQ(last.command.Number("seq"), 7);
    EXPECT_EQ(last.lastSeq, 9u) << "numbers go on from the newer file";

    // A command in the newer file wins over the older file. The same LastTransaction is used
    // again, so the Result from the call before must not linger.
    dir.Write("j.log", Line(10, "command"));
    ASSERT_TRUE(journal::ReadLastTransaction(dir.File("j.log").c_str(), last, error));
    EXPECT_EQ(last.command.Number("seq"), 10);
    EXPECT_EQ(last.outcome, LastTransaction::Outcome::Unknown);
}

}  // namespace
