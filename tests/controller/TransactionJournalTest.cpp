/*
 * Checks the transaction journal in two ways: through a running controller that talks to a played
 * terminal, and through CTransactionJournal driven directly on files in a temporary folder. In the
 * first group a command goes in by Perform, the terminal's side replies with ToController, and the
 * journal is read back from disk at a chosen moment, sometimes next to the trace to prove the
 * order of flush and send. The second group covers rotation, ownership between sessions, damaged
 * tails and failing file calls. Both read the files through ReadLast or ParseJournal, so they see
 * what a later session would find. Injected system call faults live outside the fixtures, so each
 * fixture resets them before and after a test and then compares process counts.
 */
#include "controller/TransactionJournal.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ControlTraceCapture.h"
#include "common/ControllerHarness.h"
#include "common/Eventually.h"
#include "common/ProcessCounts.h"
#include "common/TempDir.h"
#include "platform/posix/Syscall.h"
#include "support/ErrorCodes.h"
#include "support/JournalRecord.h"
#include "support/SessionDataStore.h"

namespace {

using namespace std::chrono_literals;
using journal::LastTransaction;
namespace sys = platform::sys;

// Made to be searched for: the tests look for these exact strings in the journal's bytes and
// expect no match, so a command must really carry them for the check to mean anything.
const std::string CARD_NUMBER = "4925000000000004";
const std::string EXPIRY_AND_CVC = "2512=987";
// The terminal's approval as the tests expect it to be split: '0' is ResultAcc, "03" is issuer 3,
// the masked card leaves "1234", then come the timestamp, verification method 1, session 123 and
// the twelve digits of StanAuth. 00000001250 is read as the amount 1250.
const std::string RESULT = "D 003************1234;20261224120000;1;123;123456789012;1234;00000001250;;";

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed read the
// test goes on with whatever `last` then holds, so the first error reported is the one to look at.
LastTransaction ReadLast(const std::string& path) {
    LastTransaction last;
    std::string error;
    EXPECT_TRUE(journal::ReadLastTransaction(path.c_str(), last, error)) << error;
    return last;
}

// A purchase whose free text fields carry card data, which the journal must leave out.
GuiCommand PurchaseWithCardData(std::int32_t amount) {
    GuiCommand command = ControllerTransferAmount(amount);
    // The field gets "4925000000000004=2512=987", so the card number and the expiry with its check
    // digits can be searched for separately. snprintf bounds the copy to the field and ends it
    // with a null.
    std::snprintf(command.payload.transferAmount.data, sizeof command.payload.transferAmount.data, "%s",
                  (CARD_NUMBER + "=" + EXPIRY_AND_CVC).c_str());
    std::snprintf(command.payload.transferAmount.details, sizeof command.payload.transferAmount.details, "%s",
                  CARD_NUMBER.c_str());
    return command;
}

// The braces zero the whole command, payload included, so a command built here carries nothing but
// its code.
GuiCommand Command(std::int32_t code) {
    GuiCommand command{};
    command.command = code;
    return command;
}

// A result as the journal is handed it, without a terminal message to parse. CardData holds the
// full card number here, not the masked form that RESULT carries.
LocalModeResult Result(std::int32_t amount) {
    LocalModeResult result = EmptyLocalModeResult();
    result.Result = 1;
    result.ResultAcc = '0';
    // Three bytes take the terminating null along with the two digits.
    std::memcpy(result.IssuerID, "03", 3);
    std::snprintf(result.CardData, sizeof result.CardData, "%s", CARD_NUMBER.c_str());
    result.TotalAmount = amount;
    return result;
}

// Runs each test against a full controller. At most one harness is alive at a time: a test that
// needs a second one stops the first and resets `h` before it calls Opened again, because the
// assignment in Opened builds the new harness before it destroys the old.
class JournalControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before a harness exists, so whatever the harness and its controller add must be
        // gone again when TearDown counts.
        baseline = BaselineCounts();
        sys::ResetFaults();
    }
    // The order matters: the controller is stopped, then the harness is destroyed, then the faults
    // are cleared, and only then are the counts compared. Counting earlier would include what the
    // harness still holds. A test that has already reset `h` skips the stop.
    void TearDown() override {
        if (h) {
            EXPECT_TRUE(h->Stop());
        }
        h.reset();
        sys::ResetFaults();
        ProcessCounts now;
        EXPECT_TRUE(CountsBackTo(baseline, now)) << now << " (was " << baseline << ")";
    }
    // Starts a controller with an open session. `journalFile` is pasted into the settings text, so
    // a value with a line feed in it adds further settings, as the size test does with
    // "journal.log\nJournalMaxKiB=1". `before` goes to journal.log whatever name is configured.
    ControllerHarness& Opened(const std::string& journalFile = "journal.log", std::int32_t answerTimeoutMs = 5000,
                              const std::string& before = "") {
        h = std::make_unique<ControllerHarness>(answerTimeoutMs, "JournalFile=" + journalFile + "\n");
        // Must come before Start and OpenSession, since the open is what reads the earlier records
        // and continues their numbers.
        if (!before.empty()) h->dir.Write("journal.log", before);
        EXPECT_TRUE(h->Start());
        EXPECT_TRUE(h->OpenSession());
        // Drops the events of the open, so a later wait for "LocalMode" is met by the command
        // under test. The trace is not cleared: lines from the open stay in it, and tests that
        // count or search lines have to allow for them.
        h->control.Clear();
        return *h;
    }
    std::string Path() { return h->dir.File("journal.log"); }

    ProcessCounts baseline;
    std::unique_ptr<ControllerHarness> h;
};

TEST_F(JournalControllerTest, TheCommandIsOnTheDiskBeforeTheTerminalGetsIt) {
    ControllerHarness& c = Opened();
    // The session's open has already been journalled, so only a rise above this count shows a
    // flush for the purchase.
    const long syncsBefore = sys::CallCount(sys::Call::Fdatasync);
    ASSERT_TRUE(c.Perform(PurchaseWithCardData(1250)));
    // Blocks until the message has reached the terminal's side, which fixes the moment at which
    // the journal is read next.
    ASSERT_EQ(c.FromController()[0], 'Q');
    // Read the moment the terminal has the message: the record was flushed before it went.
    const LastTransaction last = ReadLast(Path());
    EXPECT_GT(sys::CallCount(sys::Call::Fdatasync), syncsBefore);
    ASSERT_TRUE(last.haveCommand);
    EXPECT_EQ(last.command.Text("method"), "Purchase");
    EXPECT_EQ(last.command.Number("amount1"), 1250);
    // 0x30 is the character '0', the type that the journal names "Purchase".
    EXPECT_EQ(last.command.Number("type1"), 0x30);
    EXPECT_EQ(last.command.Text("operId"), "0000");
    EXPECT_EQ(last.outcome, LastTransaction::Outcome::Unknown);
    // The controller thread traces the flush before the link traces the send; the send's
    // line may follow the bytes on the wire by a moment.
    ASSERT_TRUE(Eventually([&] { return c.TraceText().find("TO ROUTER: cmd=51") != std::string::npos; }));
    const std::string trace = c.TraceText();
    // The record's own number is part of the search text, so the flush of the open's record cannot
    // be taken for that of the purchase.
    const std::size_t flushed = trace.find("command record " + std::to_string(last.command.Number("seq")) +
                                           " written and flushed");
    const std::size_t sent = trace.find("TO ROUTER: cmd=51");
    // npos is the largest size_t. Without these two checks a missing send line would make the
    // comparison below succeed.
    ASSERT_NE(flushed, std::string::npos) << trace;
    ASSERT_NE(sent, std::string::npos) << trace;
    EXPECT_LT(flushed, sent);
    const std::string file = c.dir.Read("journal.log");
    EXPECT_EQ(file.find(CARD_NUMBER), std::string::npos) << file;
    EXPECT_EQ(file.find(EXPIRY_AND_CVC), std::string::npos) << file;
}

TEST_F(JournalControllerTest, TheResultIsOnTheDiskBeforeOnLocalModeAndTheAnswerAndIsConfirmedAfterIt) {
    ControllerHarness& c = Opened();
    ASSERT_TRUE(c.Perform(ControllerTransferAmount(1250)));
    ASSERT_EQ(c.FromController()[0], 'Q');
    c.ToController("[00]");
    // Set before the result is sent; otherwise the handler could run through and the answer go out
    // before the test reads the file.
    c.control.Hold("LocalMode");
    c.ToController(RESULT);
    ASSERT_TRUE(c.control.WaitHeld());
    // The controller is inside OnLocalMode and has not answered the terminal yet.
    LastTransaction last = ReadLast(Path());
    ASSERT_EQ(last.outcome, LastTransaction::Outcome::Result);
    EXPECT_FALSE(last.confirmed);
    const journal::Record& r = last.outcomeRecord;
    // An outcome is tied to its command by number: its "command" field repeats the "seq" of the
    // command record.
    EXPECT_EQ(r.Number("command"), last.command.Number("seq"));
    EXPECT_EQ(r.Number("LocalModeResult"), 1);
    EXPECT_EQ(r.Text("ResultAcc"), "0");
    EXPECT_EQ(r.Number("LocalModeIssuer"), 3);
    EXPECT_EQ(r.Text("CardData"), "1234");
    EXPECT_EQ(r.Text("Timestamp"), "20261224120000");
    EXPECT_EQ(r.Number("VerificationMethod"), 1);
    EXPECT_EQ(r.Number("SessionNumber"), 123);
    EXPECT_EQ(r.Text("StanAuth"), "123456789012");
    EXPECT_EQ(r.Number("TotalAmount"), 1250);
    EXPECT_EQ(r.Find("BackupSolution")->value, "false");
    EXPECT_EQ(c.dir.Read("journal.log").find("**"), std::string::npos) << "the card field keeps its last four only";
    // Counted while the handler is held, so the answer to this result cannot be in the number yet.
    const int answersBefore = c.TraceCount("TO ROUTER: cmd=5B");
    c.control.Unhold();
    EXPECT_EQ(c.FromController(), "[00]");
    // The open's answer left such a line already: wait for the one of this result.
    ASSERT_TRUE(Eventually([&] { return c.TraceCount("TO ROUTER: cmd=5B") > answersBefore; }));
    const std::string trace = c.TraceText();
    const std::size_t flushed =
        trace.find("result record " + std::to_string(r.Number("seq")) + " written and flushed");
    ASSERT_NE(flushed, std::string::npos) << trace;
    // The last such line is the one to compare with. The first belongs to the open's answer and
    // lies before the flush, so a plain find would fail on correct behaviour.
    EXPECT_LT(flushed, trace.rfind("TO ROUTER: cmd=5B")) << "flushed before the answer to the result";
    EXPECT_TRUE(Eventually([&] { return ReadLast(Path()).confirmed; }));
    ASSERT_TRUE(c.Stop());
    // Read after Stop, because the close record is written as the session ends. It is parsed into
    // `contents` before the harness is reset, since the folder is reached through the harness.
    const journal::JournalContents contents = journal::ParseJournal(c.dir.Read("journal.log"), false);
    h.reset();
    ASSERT_FALSE(contents.records.empty());
    EXPECT_EQ(contents.records.back().Type(), "close");
}

// An error before the terminal could have the payment is its outcome; one after it went to
// the terminal leaves the outcome to the terminal: an "unknown" record with the code.
TEST_F(JournalControllerTest, ACommandEndingInAnErrorGetsItsCodeAndText) {
    // `unknown` selects more than the outcome: it also decides which record must hold the error
    // code, and whether the session store reports the outcome as unknown.
    struct Case {
        const char* what;
        bool routerGone;
        std::int32_t code;
        bool unknown;
    } cases[] = {
        {"no connection to the router", true, KORU_ERR_CONNECT_FAILED, false},
        {"silence after the command went out", false, KORU_ERR_TERMINAL_SILENT, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A 300 ms answer timeout lets the silent terminal case end quickly, well inside the 5000
        // ms wait for the event below.
        ControllerHarness& c = Opened("journal.log", 300);
        // The session is already open here, so it is the purchase's own connection that fails and
        // the terminal cannot have received the payment.
        if (k.routerGone) c.router.StopListening();
        ASSERT_TRUE(c.Perform(ControllerTransferAmount(700)));
        if (!k.routerGone) ASSERT_EQ(c.FromController()[0], 'Q');
        // A command that ends in an error still raises a LocalMode event, and that event marks the
        // point at which the journal is read.
        ASSERT_TRUE(c.control.WaitFor("LocalMode", nullptr, 5000));
        EXPECT_EQ(SessionDataStore::Instance().IsOutcomeUnknown(), k.unknown);
        const LastTransaction last = ReadLast(Path());
        EXPECT_EQ(last.command.Number("amount1"), 700);
        EXPECT_EQ(last.failedAfterAcceptance, k.unknown);
        // When the payment may have reached the terminal, the code is in the separate unknown
        // record and the outcome stays Unknown. Otherwise the error itself is the outcome.
        const journal::Record& outcome = k.unknown ? last.unknownRecord : last.outcomeRecord;
        EXPECT_EQ(last.outcome, k.unknown ? LastTransaction::Outcome::Unknown : LastTransaction::Outcome::Error);
        EXPECT_EQ(outcome.Number("LastError"), k.code);
        EXPECT_EQ(outcome.Text("text"), ErrorCodeText(k.code));
        EXPECT_TRUE(c.Stop());
        // Frees the harness before the next round builds its own, with a fresh folder and an empty
        // journal.
        h.reset();
    }
}

TEST_F(JournalControllerTest, ABusyTerminalsRefusalIsTheCommandsOutcome) {
    ControllerHarness& c = Opened();
    GuiCommand sendData{};
    sendData.command = GUICMD_SEND_DATA;
    // Two bytes without a terminator: iCode is a fixed field of two characters here, and it shows
    // up as the "07" after the 'I' in the message below.
    std::memcpy(sendData.payload.sendData.iCode, "07", 2);
    sendData.payload.sendData.dataLength = 1;
    sendData.payload.sendData.lastBlock = 1;
    sendData.payload.sendData.data[0] = 'X';
    ASSERT_TRUE(c.Perform(sendData));
    ASSERT_EQ(c.FromController(), "I0720000000X");
    c.ToController("[00]");
    // The acknowledgement has to be processed first. Otherwise the terminal's own request would
    // arrive while the controller still waits for the answer to the send data command.
    ASSERT_TRUE(Eventually([&] { return !c.Controller()->isWaitingForApplicationAck(); }));
    // The terminal asks its host on its own, which makes it busy.
    c.ToController("I1020000000 030 SETTLEMENT");
    ASSERT_EQ(c.FromController(), "[00]");
    std::string request;
    ASSERT_TRUE(c.host.NextMessage(request));
    // The busy state is set on the controller's side at its own pace, so the purchase is held
    // until it shows; sent sooner, it might not be refused.
    ASSERT_TRUE(Eventually([&] { return c.Controller()->isTerminalBusy(); }));

    ASSERT_TRUE(c.Perform(ControllerTransferAmount(300)));
    ASSERT_TRUE(c.control.WaitFor("LocalMode"));
    const LastTransaction last = ReadLast(Path());
    EXPECT_EQ(last.command.Number("amount1"), 300);
    ASSERT_EQ(last.outcome, LastTransaction::Outcome::Error);
    // The refusal comes from the controller and not from the terminal, so it is a definite error
    // and not an unknown outcome.
    EXPECT_EQ(last.outcomeRecord.Number("LastError"), KORU_ERR_TRANSACTION_IN_PROGRESS);
    bool sendDataKept = false;
    for (const journal::Record& r : journal::ParseJournal(c.dir.Read("journal.log"), false).records) {
        sendDataKept = sendDataKept || (r.Text("method") == "SendData" && r.Text("iCode") == "07" &&
                                        r.Number("length") == 1 && r.Find("data") == nullptr);
    }
    EXPECT_TRUE(sendDataKept) << "a send data command is kept by its iCode and length, not its bytes";
    // Plays the terminal's exchange to its end: the host's text is passed on inside an I11
    // message, the terminal acknowledges it, and its closing I14 is acknowledged in turn.
    c.host.Send("SETTLED");
    EXPECT_EQ(c.FromController(), "I1120000000SETTLED");
    c.ToController("[00]");
    c.ToController("I1420000000");
    EXPECT_EQ(c.FromController(), "[00]");
}

TEST_F(JournalControllerTest, OpenTracesAPreviousCommandWithoutOutcomeAndContinuesItsNumbers) {
    platform::SYSTEMTIME time{};
    time.wYear = 2026;
    time.wMonth = 12;
    time.wDay = 24;
    time.wHour = 9;
    // A journal with one command, number 41, and nothing after it, as a session that ended before
    // the result would leave it. The date, method and amount given here must reappear in the trace
    // line.
    journal::RecordBuilder command(41, time, "command");
    command.AddText("method", "Purchase");
    command.AddNumber("amount1", 12500);
    ControllerHarness& c = Opened("journal.log", 5000, command.Finish());
    EXPECT_TRUE(c.TraceHas(
        "previous transaction 41 (Purchase, 12500, 2026-12-24T09:00:00.000) has no recorded outcome: check the "
        "terminal"))
        << c.TraceText();
    const journal::JournalContents contents = journal::ParseJournal(c.dir.Read("journal.log"), false);
    // Guards the index below. Record 0 is the old command 41, and the new session's open follows
    // it as 42.
    ASSERT_GE(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[1].Type(), "open");
    EXPECT_EQ(contents.records[1].Number("seq"), 42);
}

TEST_F(JournalControllerTest, APreviousCommandWithAnOutcomeIsNotTraced) {
    platform::SYSTEMTIME time{};
    journal::RecordBuilder command(1, time, "command");
    journal::RecordBuilder error(2, time, "error");
    // This link is what settles command 1. The test differs from the one before it by having this
    // record, and the warning must then be absent.
    error.AddNumber("command", 1);
    ControllerHarness& c = Opened("journal.log", 5000, command.Finish() + error.Finish());
    EXPECT_FALSE(c.TraceHas("has no recorded outcome")) << c.TraceText();
}

TEST_F(JournalControllerTest, JournalMaxKiBSetsTheSizeAndAValueOutOfRangeGivesTheDefault) {
    // 1 KiB is small enough for a few purchases to force a rotation, and the line feed turns the
    // one argument into two settings.
    ControllerHarness& c = Opened("journal.log\nJournalMaxKiB=1");
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(c.Perform(ControllerTransferAmount(100 + i)));
        ASSERT_EQ(c.FromController()[0], 'Q');
        c.ToController("[00]");
        c.ToController(RESULT);
        ASSERT_TRUE(c.control.WaitFor("LocalMode"));
        ASSERT_EQ(c.FromController(), "[00]");
        // Each purchase uses a connection of its own, so the loop waits for the old one to close
        // before it starts the next.
        ASSERT_TRUE(c.router.WaitClosed());
    }
    EXPECT_FALSE(c.dir.Read("journal.log.1").empty()) << "four purchases fill 1 KiB";
    EXPECT_LE(c.dir.Read("journal.log").size(), 1024u);
    EXPECT_FALSE(c.TraceHas("out of range"));
    ASSERT_TRUE(c.Stop());
    h.reset();

    ControllerHarness& d = Opened("journal.log\nJournalMaxKiB=0");
    // 0 is refused and 1024 KiB used in its place; the trace line is the only sign of it to the
    // operator.
    EXPECT_TRUE(d.TraceHas("CTransactionJournal::ConfigureFromSettings() : JournalMaxKiB 0 out of range, 1024 used"));
}

TEST_F(JournalControllerTest, AnUnwritableJournalNeverStopsAPayment) {
    // The folder does not exist, so opening the journal fails from the session's start. The
    // payment must still run to its result and its acknowledgement.
    ControllerHarness& c = Opened("no-such-folder/journal.log");
    ASSERT_TRUE(c.Perform(ControllerTransferAmount(1250)));
    ASSERT_EQ(c.FromController()[0], 'Q');
    c.ToController("[00]");
    c.ToController(RESULT);
    FakeKick kick;
    ASSERT_TRUE(c.control.WaitFor("LocalMode", &kick));
    EXPECT_EQ(kick.result, 1);
    EXPECT_EQ(c.FromController(), "[00]");
    // The event list must hold the result alone: a journal failure goes to the trace and to
    // JournalStatusNow, not to the till.
    EXPECT_EQ(c.control.Names(), "LocalMode") << "no error event for the journal";
    EXPECT_TRUE(c.TraceHas("CTransactionJournal : journal no-such-folder/journal.log: open failed: "));
    const JournalStatus status = JournalStatusNow();
    EXPECT_TRUE(status.failing);
    EXPECT_GT(status.failures, 0);
}

// Drives the journal class without a controller or a terminal. The journals are locals of the test
// bodies, so they are destroyed before TearDown compares the counts, while `dir` exists before the
// baseline is taken and outlives the comparison.
class JournalFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        baseline = BaselineCounts();
        sys::ResetFaults();
    }
    void TearDown() override {
        sys::ResetFaults();
        ProcessCounts now;
        EXPECT_TRUE(CountsBackTo(baseline, now)) << now << " (was " << baseline << ")";
    }
    ProcessCounts baseline;
    // Writes a settled payment: a command and the result that names it. No delivery is recorded,
    // so such a payment is not confirmed.
    void Purchase(CTransactionJournal& journal, std::int32_t amount) {
        journal.RecordGuiCommand(ControllerTransferAmount(amount));
        journal.RecordResult(Result(amount));
    }
    TempDir dir;
};

// Every record is written once: across the previous file and the current one the numbers
// rise by one, and a command shares its file with its outcomes. (A rotation used to copy
// the last command and its outcomes into the new file and then write the record that set
// it off a second time.)
TEST_F(JournalFileTest, RotationWritesEveryRecordOnceAndKeepsACommandWithItsOutcomes) {
    // Different limits make the rotation fall at different points in the same sequence of records,
    // so a rule that holds for one cut only would show. Each limit gets a folder and a journal of
    // its own.
    for (const std::size_t maxBytes : {std::size_t{700}, std::size_t{1024}, std::size_t{1200}, std::size_t{2048}}) {
        SCOPED_TRACE(maxBytes);
        TempDir folder;
        const std::string path = folder.File("j.log");
        CTransactionJournal journal;
        journal.Configure(path, maxBytes);
        int rotations = 0;
        std::string before;
        for (int session = 0; session < 3; ++session) {
            journal.RecordGuiCommand(Command(GUICMD_OPEN));
            for (int i = 1; i <= 6; ++i) {
                journal.RecordGuiCommand(ControllerTransferAmount(session * 1000 + i * 100));
                // Payments 3 and 6 of a session end in an error and the other four in a delivered
                // result, so a rotation can meet commands with one following record and commands
                // with two.
                if (i % 3 == 0) {
                    journal.RecordError(KORU_ERR_TERMINAL_SILENT);
                } else {
                    journal.RecordResult(Result(session * 1000 + i * 100));
                    journal.RecordDelivered();
                }
                const std::string old = folder.Read("j.log.1");
                // A rotation is seen by the change in the previous file's content. The check runs
                // after each payment, so two rotations within one payment would count as one.
                if (old != before) ++rotations;
                before = old;
            }
            journal.RecordClose();
        }
        EXPECT_GE(rotations, 2) << "the file was rotated more than once";

        const journal::JournalContents old = journal::ParseJournal(folder.Read("j.log.1"), false);
        const journal::JournalContents current = journal::ParseJournal(folder.Read("j.log"), false);
        EXPECT_EQ(old.corruptLines + current.corruptLines, 0);
        EXPECT_FALSE(old.tornLastLine || current.tornLastLine);
        // The limit is not a hard ceiling: a command keeps its outcomes in its own file, so they
        // may carry the file past maxBytes. Twice the limit is the bound required here.
        EXPECT_LE(folder.Read("j.log").size(), 2 * maxBytes);
        // Previous file first, so the joined list runs in writing order. Only the last two files
        // remain after several rotations, so the numbers need not start at 1, only rise without a
        // gap or a repeat.
        std::vector<journal::Record> all = old.records;
        all.insert(all.end(), current.records.begin(), current.records.end());
        ASSERT_FALSE(all.empty());
        for (std::size_t i = 1; i < all.size(); ++i) {
            EXPECT_EQ(all[i].Number("seq"), all[i - 1].Number("seq") + 1) << all[i].line;
        }
        EXPECT_EQ(current.records.front().Type() == "open" || current.records.front().Type() == "command", true)
            << "a file begins at an open or a command: " << current.records.front().line;
        // Every outcome of the current file belongs to a command of the same file.
        for (const journal::Record& r : current.records) {
            // A record whose command number reads as 0, such as an open, names no command and has
            // nothing to look up.
            if (r.Number("command") == 0) continue;
            bool found = false;
            for (const journal::Record& c : current.records) {
                found = found || (c.Type() == "command" && c.Number("seq") == r.Number("command"));
            }
            EXPECT_TRUE(found) << r.line;
        }
        const LastTransaction last = ReadLast(path);
        // The last payment is number 6 of session 2: 2 * 1000 + 6 * 100 = 2600. As 6 is divisible
        // by 3, its outcome is an error.
        EXPECT_EQ(last.command.Number("amount1"), 2600);
        EXPECT_EQ(last.outcome, LastTransaction::Outcome::Error);
        EXPECT_EQ(last.lastSeq, static_cast<std::uint64_t>(all.back().Number("seq")));
    }
}

// A file rotated at an open holds no command yet: what comes after the rotation is read
// together with the previous file, so a result written there still finds its command.
TEST_F(JournalFileTest, AFileBegunAtAnOpenIsReadTogetherWithThePreviousOne) {
    const std::string path = dir.File("j.log");
    CTransactionJournal journal;
    journal.Configure(path, 1u << 20);
    journal.RecordGuiCommand(Command(GUICMD_OPEN));
    journal.RecordGuiCommand(ControllerTransferAmount(999));
    journal.RecordClose();
    const std::size_t size = dir.Read("j.log").size();
    CTransactionJournal again;
    // Ten bytes of room are less than a record needs, so the open itself has to rotate the file.
    // The first journal was closed beforehand, so this one can take the file over.
    again.Configure(path, size + 10);
    again.RecordGuiCommand(Command(GUICMD_OPEN));
    ASSERT_FALSE(dir.Read("j.log.1").empty()) << "the open rotated the file";
    EXPECT_EQ(journal::ParseJournal(dir.Read("j.log"), false).records.size(), 1u);
    LastTransaction last = ReadLast(path);
    EXPECT_EQ(last.command.Number("amount1"), 999);
    EXPECT_EQ(last.outcome, LastTransaction::Outcome::Unknown);
    // Open 1, command 2, close 3 and the second open 4: the numbers go on across both the session
    // and the file.
    EXPECT_EQ(last.lastSeq, 4u);

    // The outcome of that command, written after the rotation by the command's own session.
    const journal::Record command = last.command;
    journal::RecordBuilder late(5, platform::SYSTEMTIME{}, "result");
    // The late record repeats the session and the number of the command, so it is matched to that
    // command and not to the session whose open stands just before it.
    late.AddText("session", command.Text("session"));
    late.AddNumber("command", command.Number("seq"));
    late.AddNumber("TotalAmount", 999);
    // Write replaces the file, so the existing content is read and put back in front of the new
    // record.
    dir.Write("j.log", dir.Read("j.log") + late.Finish());
    last = ReadLast(path);
    EXPECT_EQ(last.outcome, LastTransaction::Outcome::Result);
    EXPECT_EQ(last.outcomeRecord.Number("TotalAmount"), 999);
}

// One session at a time writes a journal. A second one, of this process or another, is
// told who holds it (trace, debugger output, status) and writes nothing into it, until the
// holder closes or dies.
TEST_F(JournalFileTest, ASecondSessionIsToldWhoHoldsTheJournalAndNeverWritesIntoIt) {
    const std::string path = dir.File("j.log");
    CTransactionJournal first;
    first.Configure(path, 1u << 20);
    first.RecordGuiCommand(Command(GUICMD_OPEN));
    Purchase(first, 1111);

    // The order of the cases counts: in the first one `first` still holds the journal, and the
    // second one closes it to let the child process take it.
    struct Case {
        const char* what;
        bool otherProcess;
    } cases[] = {{"a second session of this process", false}, {"another process", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        pid_t holder = getpid();
        int ready[2] = {-1, -1};
        if (k.otherProcess) {
            // Gives up the journal before the fork, so that the child can become the holder.
            first.RecordClose();
            ASSERT_EQ(pipe(ready), 0);
            holder = fork();
            ASSERT_GE(holder, 0);
            if (holder == 0) {
                CTransactionJournal child;
                child.Configure(path, 1u << 20);
                // The open is what takes the journal. The byte is written after it, so once the
                // parent has read it the child is known to have made its attempt.
                child.RecordGuiCommand(Command(GUICMD_OPEN));
                (void)!write(ready[1], "1", 1);
                pause();
                // Ends the child without running the parent's test code, destructors or exit
                // handlers, should pause ever return.
                _exit(0);
            }
            // With the parent's copy of the write end closed, a child that dies early gives an end
            // of file on the read below instead of a wait without end.
            close(ready[1]);
            char answer = 0;
            ASSERT_EQ(read(ready[0], &answer, 1), 1);
            close(ready[0]);
        }
        // Taken after the holder's open record is on the disk, so any difference later comes from
        // the second session.
        const std::string before = dir.Read("j.log");
        // Has to exist before the second session opens, since the message about the holder is
        // given at that moment.
        ControlTraceCapture debugger;
        CTransactionJournal second;
        second.Configure(path, 1u << 20);
        second.RecordGuiCommand(Command(GUICMD_OPEN));
        Purchase(second, 2222);
        second.RecordError(KORU_ERR_TERMINAL_SILENT);
        second.RecordClose();
        EXPECT_EQ(dir.Read("j.log"), before) << "the second session wrote into the journal";
        const std::string named = "journal " + path + " is held by process " + std::to_string(holder) + " since ";
        EXPECT_TRUE(debugger.Has(named)) << debugger.Text();
        const JournalStatus status = JournalStatusNow();
        EXPECT_TRUE(status.held);
        // rfind with position 0 tests for a prefix: the text after "since " depends on the time
        // and is not compared.
        EXPECT_EQ(status.holder.rfind("process " + std::to_string(holder) + " since ", 0), 0u) << status.holder;
        if (k.otherProcess) {
            // SIGKILL leaves the child no chance to write a close, so the hold must end with the
            // process itself. waitpid makes sure that it is gone before the next session tries.
            kill(holder, SIGKILL);
            int ended = 0;
            waitpid(holder, &ended, 0);
        }
    }
    // The holder gone, the next session takes the journal and goes on with its numbers.
    CTransactionJournal next;
    next.Configure(path, 1u << 20);
    next.RecordGuiCommand(Command(GUICMD_OPEN));
    EXPECT_FALSE(JournalStatusNow().held);
    Purchase(next, 3333);
    const LastTransaction last = ReadLast(path);
    EXPECT_EQ(last.command.Number("amount1"), 3333);
    EXPECT_EQ(last.outcome, LastTransaction::Outcome::Result);
    next.RecordClose();
}

TEST_F(JournalFileTest, EachCommandIsNamedByTheMethodItStandsFor) {
    struct Case {
        GuiCommand command;
        const char* method;
    };
    GuiCommand admin{};
    admin.command = GUICMD_ADMINISTRATION;
    // The code is two characters packed in one number: 0x31 is '1' and 0x35 is '5', so the journal
    // must show "15".
    admin.payload.administration.AdmCode = 0x3135;
    std::memcpy(admin.payload.administration.OperID, "4711", 4);
    // Types '0' to '9' each have a method name except '6', which gets the general
    // "TransferAmount", as does 0x141, a value too large for one character. The administration
    // command stands last because the checks after the loop read the last record.
    const Case cases[] = {
        {ControllerTransferAmount(1, '0'), "Purchase"},      {ControllerTransferAmount(1, '1'), "Return"},
        {ControllerTransferAmount(1, '2'), "Reversal"},      {ControllerTransferAmount(1, '3'), "Cashback"},
        {ControllerTransferAmount(1, '4'), "Authorisation"}, {ControllerTransferAmount(1, '5'), "Capture"},
        {ControllerTransferAmount(1, '6'), "TransferAmount"}, {ControllerTransferAmount(1, '7'), "AddTips"},
        {ControllerTransferAmount(1, '8'), "Deposit"},       {ControllerTransferAmount(1, '9'), "Withdraw"},
        {ControllerTransferAmount(1, 0x141), "TransferAmount"}, {admin, "Administration"},
    };
    CTransactionJournal journal;
    journal.Configure(dir.File("j.log"), 1u << 20);
    journal.RecordGuiCommand(Command(GUICMD_OPEN));
    for (const Case& k : cases) {
        journal.RecordGuiCommand(k.command);
        const LastTransaction last = ReadLast(dir.File("j.log"));
        EXPECT_EQ(last.command.Text("method"), k.method);
    }
    const LastTransaction last = ReadLast(dir.File("j.log"));
    EXPECT_EQ(last.command.Text("admCode"), "15");
    EXPECT_EQ(last.command.Text("operId"), "4711");
    // Sending the device attributes again is no transaction: no record.
    journal.RecordGuiCommand(Command(GUICMD_DEVICE_ATTRIBUTES));
    // An unchanged last number shows that nothing was written, not merely that the last command
    // stayed the same.
    EXPECT_EQ(ReadLast(dir.File("j.log")).lastSeq, last.lastSeq);
}

TEST_F(JournalFileTest, ASessionAfterACrashStartsOnALineOfItsOwn) {
    platform::SYSTEMTIME time{};
    journal::RecordBuilder command(8, time, "command");
    command.AddNumber("amount1", 500);
    // The first 25 characters of a record, without its line feed, as a write cut short would leave
    // it. Its number 9 counts as unused, so the next open takes 9 and not 10.
    const std::string torn = journal::RecordBuilder(9, time, "result").Finish().substr(0, 25);
    dir.Write("j.log", command.Finish() + torn);
    CTransactionJournal journal;
    journal.Configure(dir.File("j.log"), 1u << 20);
    journal.RecordGuiCommand(Command(GUICMD_OPEN));
    const journal::JournalContents contents = journal::ParseJournal(dir.Read("j.log"), false);
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[1].Type(), "open");
    EXPECT_EQ(contents.records[1].Number("seq"), 9) << "the torn record's number was never given out";
    // The open marks that it ended a fragment. This lets a reader tell the leftover of a crash
    // from real damage, which is why corruptLines stays 0.
    EXPECT_EQ(contents.records[1].Text("afterTorn"), "true");
    EXPECT_EQ(contents.corruptLines, 0) << "the fragment the open ended is no damage";
    EXPECT_FALSE(contents.tornLastLine);
    // The command before the fragment keeps its standing: no outcome, but not unreadable.
    const LastTransaction last = ReadLast(dir.File("j.log"));
    EXPECT_TRUE(last.haveCommand);
    EXPECT_FALSE(last.lastCommandUnreadable);
    EXPECT_EQ(last.command.Number("amount1"), 500);
}

// A tail of 20 MB without a line feed (a disk that filled a file with zeros) used to hide
// the whole journal, and the next session began again at number 1.
TEST_F(JournalFileTest, ASessionAfterALongTailWithoutALineFeedGoesOnWithItsNumbers) {
    platform::SYSTEMTIME time{};
    journal::RecordBuilder command(70, time, "command");
    command.AddNumber("amount1", 500);
    // The last complete record, number 70, lies far from the end of the file, so the search for it
    // must get past the whole tail. The open then takes 71 and the payment 72.
    dir.Write("j.log", command.Finish() + std::string(20u * 1000u * 1000u, '\0'));
    CTransactionJournal journal;
    journal.Configure(dir.File("j.log"), 1u << 20);
    journal.RecordGuiCommand(Command(GUICMD_OPEN));
    journal.RecordGuiCommand(ControllerTransferAmount(600));
    const LastTransaction last = ReadLast(dir.File("j.log"));
    EXPECT_EQ(last.command.Number("seq"), 72) << "the open is 71";
    EXPECT_EQ(last.command.Number("amount1"), 600);
    EXPECT_EQ(last.corruptLines, 0);
}

TEST_F(JournalFileTest, EveryFailingFileOperationIsReportedAndTheNextRecordStillReadable) {
    // `persistent` says whether the fault goes on after the first failing call, and `what` is the
    // text expected in the report. The limit of 300 bytes makes the second payment's command need
    // a rotation, which is where rename is called.
    struct Case {
        const char* name;
        sys::Call call;
        int error;
        bool persistent;
        std::size_t maxBytes;
        const char* what;
    };
    const Case cases[] = {
        {"full disk on write", sys::Call::Write, ENOSPC, false, 1u << 20, "write failed: "},
        {"flush fails", sys::Call::Fdatasync, EIO, true, 1u << 20, "flush failed: "},
        // The lock is taken and the journal read before the file is opened for writing.
        {"no permission on open", sys::Call::Open, EACCES, false, 1u << 20, "read failed: "},
        {"rename fails at rotation", sys::Call::Rename, EACCES, true, 300, "rename failed: "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir folder;
        const std::string path = folder.File("j.log");
        CTransactionJournal journal;
        journal.Configure(path, k.maxBytes);
        ControlTraceCapture debugger;
        // The failure count carries over from the earlier cases and tests, so only its rise is
        // checked.
        const int failuresBefore = JournalStatusNow().failures;
        // The file stays open through the session, so it is opened at the session's start.
        const bool atOpen = k.call == sys::Call::Open;
        // Set before the session's first record and kept up for each open call, whatever the
        // case's own flag says, until the faults are reset.
        if (atOpen) sys::FailCall(k.call, 1, k.error, true);
        journal.RecordGuiCommand(Command(GUICMD_OPEN));
        if (!atOpen) {
            Purchase(journal, 100);
            // A write that gets part of a line out before the disk is full.
            if (k.call == sys::Call::Write) sys::LimitTransfer(sys::Call::Write, 40);
            // For the write case the first write is let through for 40 bytes and the second one,
            // for the rest of the line, fails with ENOSPC. That leaves a torn fragment on the
            // disk. The other calls fail the first time they are made.
            sys::FailCall(k.call, k.call == sys::Call::Write ? 2 : 1, k.error, k.persistent);
        }
        journal.RecordGuiCommand(ControllerTransferAmount(200));
        sys::ResetFaults();
        EXPECT_TRUE(debugger.Has(std::string("journal ") + path + ": " + k.what)) << debugger.Text();
        EXPECT_GT(JournalStatusNow().failures, failuresBefore);

        // The result comes after a command whose record may be lost or torn. It must still be
        // written, and not glued to the fragment.
        journal.RecordResult(Result(300));
        journal.RecordGuiCommand(ControllerTransferAmount(400));
        EXPECT_FALSE(JournalStatusNow().failing) << "the journal recovers once the file can be written";
        const LastTransaction last = ReadLast(path);
        EXPECT_EQ(last.command.Number("amount1"), 400);
        EXPECT_LE(last.corruptLines, 1) << "at most the torn fragment";
        EXPECT_FALSE(last.tornLastLine);
        bool resultKept = false;
        // A rotation may have moved the result to the previous file once the fault was cleared, so
        // both files are searched, the older one first.
        for (const journal::Record& r : journal::ParseJournal(folder.Read("j.log.1") + folder.Read("j.log"), false).records) {
            resultKept = resultKept || (r.Type() == "result" && r.Number("TotalAmount") == 300);
        }
        EXPECT_TRUE(resultKept) << "the record after the failure is a line of its own";
    }
}

}  // namespace
