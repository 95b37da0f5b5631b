/*
 * Checks what koru_last_transaction reports about the last command in a journal file. The helpers
 * build journal lines with fixed times and values, Journal writes them to a temporary folder
 * beside a koru.ini that names the file, and the tests compare the returned transaction with what
 * went in. An outcome record refers to its command by sequence number, so the numbers passed to
 * the helpers must agree. Transactions that are returned have to be released with koru_free, which
 * Owned does at the end of a scope.
 */
#include "koru/koru.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "common/TempDir.h"
#include "support/ErrorCodes.h"
#include "support/JournalRecord.h"

namespace {

// Only the second varies, and each kind of record has its own: 0 for open, 1 for a command, 2 for
// a result, 3 for confirmed, 4 for an error or unknown. An expected time therefore tells which
// record it was read from. The milliseconds stay 0, which gives the ".000" in the expected texts.
platform::SYSTEMTIME At(unsigned second) {
    platform::SYSTEMTIME time{};
    time.wYear = 2026;
    time.wMonth = 12;
    time.wDay = 24;
    time.wHour = 10;
    time.wMinute = 3;
    time.wSecond = static_cast<platform::WORD>(second);
    return time;
}

// The records the controller writes, built with the journal's own writer.
std::string Open(std::uint64_t seq) { return journal::RecordBuilder(seq, At(0), "open").Finish(); }

// The types are journalled as the numeric code of the character '0', not as the number 0, and the
// reader is expected to give that character back.
std::string Purchase(std::uint64_t seq, long long amount, const std::string& operId) {
    journal::RecordBuilder record(seq, At(1), "command");
    record.AddText("method", "Purchase");
    record.AddNumber("type1", '0');
    record.AddNumber("amount1", amount);
    record.AddNumber("type2", '0');
    record.AddNumber("amount2", 0);
    record.AddNumber("type3", '0');
    record.AddNumber("amount3", 0);
    record.AddText("operId", operId);
    return record.Finish();
}

// `command` is the sequence number of the purchase answered, while `seq` is this record's own:
// Result(3, 2, 12500) is record 3 and answers command 2.
std::string Result(std::uint64_t seq, std::uint64_t command, long long amount) {
    journal::RecordBuilder record(seq, At(2), "result");
    record.AddNumber("command", static_cast<long long>(command));
    record.AddNumber("LocalModeResult", 1);
    record.AddText("ResultAcc", "0");
    record.AddNumber("LocalModeIssuer", 3);
    record.AddText("CardData", "1234");
    record.AddText("Timestamp", "20261224100302");
    record.AddNumber("VerificationMethod", 1);
    record.AddNumber("SessionNumber", 7);
    record.AddText("StanAuth", "000001654321");
    record.AddNumber("TotalAmount", amount);
    record.AddBool("BackupSolution", true);
    return record.Finish();
}

// Refers to the command, not to the result record: after Purchase 2 and Result 3 the call is
// Confirmed(4, 2).
std::string Confirmed(std::uint64_t seq, std::uint64_t command) {
    journal::RecordBuilder record(seq, At(3), "confirmed");
    record.AddNumber("command", static_cast<long long>(command));
    return record.Finish();
}

std::string Error(std::uint64_t seq, std::uint64_t command, int code, const std::string& text) {
    journal::RecordBuilder record(seq, At(4), "error");
    record.AddNumber("command", static_cast<long long>(command));
    record.AddNumber("LastError", code);
    record.AddText("text", text);
    return record.Finish();
}

// The content goes to journal.jsonl whatever `setting` says; the setting only changes the name
// that koru.ini gives. The default is a bare file name, which is expected to resolve inside the
// settings folder.
struct Journal {
    explicit Journal(const std::string& content, const std::string& setting = "journal.jsonl") {
        folder.Write("koru.ini", "[KORU]\nTraceLevel=0\nJournalFile=" + setting + "\n");
        folder.Write("journal.jsonl", content);
    }
    TempDir folder;
};

// Releases the transaction also when a failed ASSERT leaves the test early. Copying is deleted
// because two owners would free the same pointer twice.
struct Owned {
    explicit Owned(koru_transaction* t) : last(t) {}
    ~Owned() { koru_free(last); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    koru_transaction* last;
};

// `seq` is the expected number of the last command, 0 when the journal holds none; it is not the
// number of the last record.
struct OutcomeCase {
    const char* what;
    std::string content;
    koru_outcome outcome;
    int64_t seq;
    int32_t tornLastLine;
};

// Runs journals that stop at different points through the reader. The outcome must belong to the
// last command: in the case with a later purchase, record 3 answers command 2, so command 4 is
// still unknown. A torn final line is reported, but takes nothing away from a complete result
// before it.
TEST(CApiJournalTest, TheLastCommandAndItsOutcomeAsKoruLastReadsThem) {
    const std::string purchase = Open(1) + Purchase(2, 12500, "0001");
    // Kept apart from the purchase so that one case can append just its first half.
    const std::string result = Result(3, 2, 12500);
    const OutcomeCase cases[] = {
        {"a completed purchase", purchase + result + Confirmed(4, 2), KORU_OUTCOME_RESULT, 2, 0},
        {"a command without outcome", purchase, KORU_OUTCOME_UNKNOWN, 2, 0},
        {"an error outcome", purchase + Error(3, 2, KORU_ERR_MESSAGE_FORMAT, "unreadable"), KORU_OUTCOME_ERROR, 2, 0},
        // The crash tore the result: nothing on the disk says what the terminal answered.
        {"a torn result", purchase + result.substr(0, result.size() / 2), KORU_OUTCOME_UNKNOWN, 2, 1},
        {"a torn line after the result", purchase + result + "{\"seq\":4,\"ti", KORU_OUTCOME_RESULT, 2, 1},
        {"a later command has the last word", purchase + result + Purchase(4, 300, "0002"), KORU_OUTCOME_UNKNOWN,
         4, 0},
        {"only an open", Open(1), KORU_OUTCOME_NONE, 0, 0},
        {"an empty file", "", KORU_OUTCOME_NONE, 0, 0},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Journal journal(c.content);
        koru_transaction* read = nullptr;
        ASSERT_EQ(koru_last_transaction(journal.folder.Path().c_str(), &read), KORU_OK);
        Owned owned(read);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->outcome, c.outcome);
        EXPECT_EQ(read->seq, c.seq);
        EXPECT_EQ(read->torn_last_line, c.tornLastLine);
        // A torn last line has its own flag and is not counted as corrupt, so this holds for the
        // two torn cases too.
        EXPECT_EQ(read->corrupt_lines, 0);
        EXPECT_EQ(std::string(read->journal), journal.folder.File("journal.jsonl"));
        // No text is ever NULL, whatever the outcome.
        for (const char* text : {read->time, read->method, read->operator_id, read->code, read->outcome_time,
                                 read->error_text, read->result.card_data, read->result.timestamp,
                                 read->result.session_number, read->result.stan_auth,
                                 read->result.local_mode_result_data}) {
            EXPECT_NE(text, nullptr);
        }
    }
}

// Compares the fields with the values the helpers wrote, then reads the same purchase without its
// confirmed record. Only `confirmed` may differ there: the outcome is still a result.
TEST(CApiJournalTest, ACompletedPurchaseGivesTheCommandAndEveryJournalledResultField) {
    Journal journal(Open(1) + Purchase(2, 12500, "0001") + Result(3, 2, 12500) + Confirmed(4, 2));
    koru_transaction* read = nullptr;
    ASSERT_EQ(koru_last_transaction(journal.folder.Path().c_str(), &read), KORU_OK);
    Owned owned(read);
    EXPECT_STREQ(read->method, "Purchase");
    EXPECT_STREQ(read->time, "2026-12-24T10:03:01.000");
    EXPECT_EQ(read->type1, '0');
    EXPECT_EQ(read->amount1, 12500);
    EXPECT_EQ(read->amount2, 0);
    EXPECT_STREQ(read->operator_id, "0001");
    // Second 2 is the result record's time; the confirmed record, at second 3, does not move it.
    EXPECT_STREQ(read->outcome_time, "2026-12-24T10:03:02.000");
    EXPECT_EQ(read->confirmed, 1);
    EXPECT_EQ(read->result.local_mode_result, 1);
    EXPECT_EQ(read->result.local_mode_issuer, 3);
    EXPECT_EQ(read->result.result_acc, '0');
    EXPECT_EQ(read->result.verification_method, 1);
    EXPECT_EQ(read->result.total_amount, 12500);
    EXPECT_EQ(read->result.backup_solution, 1);
    EXPECT_STREQ(read->result.card_data, "1234");
    EXPECT_STREQ(read->result.timestamp, "20261224100302");
    // Journalled as the number 7 but handed out as text.
    EXPECT_STREQ(read->result.session_number, "7");
    EXPECT_STREQ(read->result.stan_auth, "000001654321");
    // The result helper writes no such field, and the reader answers with an empty text.
    EXPECT_STREQ(read->result.local_mode_result_data, "");
    EXPECT_EQ(read->error_code, 0);

    // Without the confirmed record the result is the terminal's, but not known to stand.
    Journal unconfirmed(Open(1) + Purchase(2, 12500, "0001") + Result(3, 2, 12500));
    // A second pointer, since the first transaction is still held by its owner until the test
    // ends.
    koru_transaction* second = nullptr;
    ASSERT_EQ(koru_last_transaction(unconfirmed.folder.Path().c_str(), &second), KORU_OK);
    Owned owned2(second);
    EXPECT_EQ(second->outcome, KORU_OUTCOME_RESULT);
    EXPECT_EQ(second->confirmed, 0);
}

// An explicit record of an unknown outcome. Unlike a command with no outcome record at all, it
// carries an error code for the reader to pass on.
std::string Unknown(std::uint64_t seq, std::uint64_t command, int code) {
    journal::RecordBuilder record(seq, At(4), "unknown");
    record.AddNumber("command", static_cast<long long>(command));
    record.AddNumber("LastError", code);
    record.AddText("text", "the router connection failed or was closed");
    return record.Finish();
}

// A failure after the terminal had the payment, and a last command that may be a damaged
// line, are both KORU_OUTCOME_UNKNOWN; the first says how the payment failed, the second
// names no command.
TEST(CApiJournalTest, AFailureAfterTheTerminalHadThePaymentOrADamagedLastCommandIsUnknown) {
    std::string damaged = Purchase(4, 300, "0002");
    // Flipping the lowest bit of a middle byte changes the content but not the length. The line is
    // still followed by a further record, so it is counted as corrupt.
    damaged[damaged.size() / 2] ^= 1;
    struct Case {
        const char* what;
        std::string content;
        int64_t seq;
        int32_t errorCode;
        int32_t corruptLines;
    } cases[] = {
        {"failed after acceptance", Open(1) + Purchase(2, 12500, "0001") + Unknown(3, 2, KORU_ERR_ROUTER_SOCKET), 2,
         KORU_ERR_ROUTER_SOCKET, 0},
        {"the last command damaged",
         Open(1) + Purchase(2, 12500, "0001") + Result(3, 2, 12500) + Confirmed(4, 2) + damaged + Open(6), 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Journal journal(c.content);
        koru_transaction* read = nullptr;
        ASSERT_EQ(koru_last_transaction(journal.folder.Path().c_str(), &read), KORU_OK);
        Owned owned(read);
        EXPECT_EQ(read->outcome, KORU_OUTCOME_UNKNOWN);
        EXPECT_EQ(read->seq, c.seq);
        EXPECT_EQ(read->error_code, c.errorCode);
        EXPECT_EQ(read->corrupt_lines, c.corruptLines);
        // The second case does hold a confirmed record, but for purchase 2, which can no longer be
        // taken as the last command.
        EXPECT_EQ(read->confirmed, 0);
        // With no command named, the amount must be 0 and not the 12500 of the earlier purchase.
        EXPECT_EQ(read->amount1, c.seq == 0 ? 0 : 12500);
    }
}

// One byte 0xC5 must come out as the two bytes C3 85, in the error text and in the operator id
// alike. The literals are split before "01" because a hex escape would otherwise take those digits
// as part of itself.
TEST(CApiJournalTest, AnErrorOutcomeGivesItsCodeAndTextInUtf8) {
    // The journal keeps the terminal's single bytes: 0xC5 is Å.
    Journal journal(Open(1) + Purchase(2, 500, "\xC5" "01") + Error(3, 2, 2024, "BL\xC5"));
    koru_transaction* read = nullptr;
    ASSERT_EQ(koru_last_transaction(journal.folder.Path().c_str(), &read), KORU_OK);
    Owned owned(read);
    EXPECT_EQ(read->outcome, KORU_OUTCOME_ERROR);
    EXPECT_EQ(read->error_code, 2024);
    EXPECT_STREQ(read->error_text, "BL\xC3\x85");
    EXPECT_STREQ(read->operator_id, "\xC3\x85" "01");
    EXPECT_STREQ(read->outcome_time, "2026-12-24T10:03:04.000");
    // An error outcome carries no result, so the result fields stay zero.
    EXPECT_EQ(read->result.total_amount, 0);
}

TEST(CApiJournalTest, NoJournalIsToldApartFromAnEmptyOneAndFromAnUnreadableOne) {
    // Starts as a non-null value, its own address, so that the null check below proves the call
    // cleared it.
    koru_transaction* read = reinterpret_cast<koru_transaction*>(&read);
    TempDir unset;
    unset.Write("koru.ini", "[KORU]\nTraceLevel=0\n");
    EXPECT_EQ(koru_last_transaction(unset.Path().c_str(), &read), KORU_NO_JOURNAL);
    EXPECT_EQ(read, nullptr);
    // A folder without any koru.ini gets the same answer as one whose koru.ini names no journal.
    TempDir noSettings;
    EXPECT_EQ(koru_last_transaction(noSettings.Path().c_str(), &read), KORU_NO_JOURNAL);

    // Set, but not written yet: a journal without a command.
    TempDir notYet;
    notYet.Write("koru.ini", "[KORU]\nJournalFile=journal.jsonl\n");
    ASSERT_EQ(koru_last_transaction(notYet.Path().c_str(), &read), KORU_OK);
    EXPECT_EQ(read->outcome, KORU_OUTCOME_NONE);
    // Freed by hand; the pointer keeps its old value, so the null check after the next failing
    // call shows that it was cleared again.
    koru_free(read);

    TempDir folderAsJournal;
    // The dot names the folder itself, which exists but cannot be read as a file: a failure, not a
    // missing journal.
    folderAsJournal.Write("koru.ini", "[KORU]\nJournalFile=.\n");
    EXPECT_EQ(koru_last_transaction(folderAsJournal.Path().c_str(), &read), KORU_READ_FAILED);
    EXPECT_EQ(read, nullptr);
    // The same folder gave KORU_OK above, so only the null output pointer can cause this answer.
    EXPECT_EQ(koru_last_transaction(notYet.Path().c_str(), nullptr), KORU_INVALID_ARGUMENT);
    EXPECT_STREQ(koru_status_text(KORU_NO_JOURNAL), "KORU_NO_JOURNAL");
    EXPECT_STREQ(koru_status_text(KORU_READ_FAILED), "KORU_READ_FAILED");
}

// The two journals differ in amount and outcome: 12500 without an outcome in the folder asked for,
// 99 with a result in the control's. Reading the wrong one would fail on either.
TEST(CApiJournalTest, TheGivenFolderIsReadWhateverControlExistsAndOnAnyThread) {
    Journal journal(Open(1) + Purchase(2, 12500, "0001"));
    TempDir controlFolder;
    controlFolder.Write("koru.ini", "[KORU]\nTraceLevel=0\nJournalFile=other.jsonl\n");
    controlFolder.Write("other.jsonl", Open(1) + Purchase(2, 99, "0009") + Result(3, 2, 99));
    koru_t* k = koru_create(controlFolder.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);

    // A relative settings folder is the working folder's, not the control's.
    TempDir working(true);
    // Computed after the working folder is set up, since a relative path holds only for the folder
    // it was taken from.
    const std::string relative =
        std::filesystem::relative(journal.folder.Path(), std::filesystem::current_path()).string();
    // Starts as a failure, so KORU_OK can only come from the call on the other thread.
    koru_status status = KORU_CREATE_FAILED;
    koru_transaction* read = nullptr;
    std::thread other([&] { status = koru_last_transaction(relative.c_str(), &read); });
    // The thread writes `status` and `read` through references; they may be looked at only after
    // the join.
    other.join();
    ASSERT_EQ(status, KORU_OK);
    Owned owned(read);
    EXPECT_EQ(read->outcome, KORU_OUTCOME_UNKNOWN);
    EXPECT_EQ(read->amount1, 12500);

    // NULL is the working folder, as for koru_create.
    working.Write("koru.ini", "[KORU]\nJournalFile=" + journal.folder.File("journal.jsonl") + "\n");
    koru_transaction* fromWorking = nullptr;
    ASSERT_EQ(koru_last_transaction(nullptr, &fromWorking), KORU_OK);
    Owned owned2(fromWorking);
    // The working folder's koru.ini names the first journal, hence 12500 again; the control's own
    // journal would give 99.
    EXPECT_EQ(fromWorking->amount1, 12500);
    // Destroyed only here, so that the control exists during both reads.
    koru_destroy(k);
}

}  // namespace
