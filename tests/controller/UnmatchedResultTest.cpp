// Which local mode message is a result: the controller against a router peer that plays the
// terminal, with a journal, for the messages that answer nothing under way.
#include "controller/KoruEventController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/ControllerHarness.h"
#include "common/Eventually.h"
#include "common/ProcessCounts.h"
#include "support/JournalRecord.h"
#include "support/SessionDataStore.h"

namespace {

using namespace std::chrono_literals;

// An approval with an amount, a STAN and a card number; and a decline without them.
const std::string APPROVED_100 = "D 003************1234;20261224120000;1;123;123456789012;1234;00000000100;;";
const std::string DECLINED = "D 000";
const std::string CARD_NUMBER = "4925000000000004";

journal::LastTransaction ReadLast(const std::string& path) {
    journal::LastTransaction last;
    std::string error;
    EXPECT_TRUE(journal::ReadLastTransaction(path.c_str(), last, error)) << error;
    return last;
}

class UnmatchedResultTest : public ::testing::Test {
public:
    void SetUp() override { baseline = BaselineCounts(); }
    void TearDown() override {
        if (h) {
            EXPECT_TRUE(h->Stop());
        }
        h.reset();
        ProcessCounts now;
        EXPECT_TRUE(CountsBackTo(baseline, now)) << now << " (was " << baseline << ")";
    }
    ControllerHarness& Make(const std::string& journalBefore = "") {
        h = std::make_unique<ControllerHarness>(5000, "JournalFile=journal.log\n");
        if (!journalBefore.empty()) h->dir.Write("journal.log", journalBefore);
        EXPECT_TRUE(h->Start());
        return *h;
    }
    // The open's device attributes out; the terminal has not answered yet.
    ControllerHarness& OpenSent(const std::string& journalBefore = "") {
        ControllerHarness& c = Make(journalBefore);
        EXPECT_TRUE(c.Perform(GUICMD_OPEN));
        EXPECT_EQ(c.FromController(), ControllerHarness::DEVICE_ATTRIBUTES);
        return c;
    }
    // The stray message is traced and journalled, and the till hears nothing of it. It is
    // acknowledged to the terminal as every local mode message, unless the router
    // connection it came on was closed behind the result before it.
    void ExpectUnmatched(ControllerHarness& c, int tracesBefore, bool answered = true) {
        if (answered) EXPECT_EQ(c.FromController(), "[00]");
        EXPECT_TRUE(Eventually([&] { return c.TraceCount(UNMATCHED_TRACE) == tracesBefore + 1; }));
    }
    // The terminal answers the open; while the till's handler of OnLocalMode runs, the
    // router delivers `stray` too, and `whileHeld` runs.
    void AnswerOpenThenStray(ControllerHarness& c, const std::string& answer, const std::string& stray,
                             const std::function<void()>& whileHeld = [] {}) {
        c.control.Hold("LocalMode");
        c.ToController(answer);
        ASSERT_TRUE(c.control.WaitHeld());
        const int read = c.TraceCount(MESSAGE_READ);
        c.ToController(stray);
        ASSERT_TRUE(Eventually([&] { return c.TraceCount(MESSAGE_READ) == read + 1; }));
        whileHeld();
        c.control.Unhold();
        ASSERT_EQ(c.FromController(), "[00]");
    }
    // The purchase goes out on a new connection; before the terminal's response to it, the
    // router delivers `stray`.
    void PurchaseThenStray(ControllerHarness& c, const std::string& stray) {
        c.ToController("D 012");
        ASSERT_TRUE(c.control.WaitFor("LocalMode"));
        ASSERT_EQ(c.FromController(), "[00]");
        ASSERT_TRUE(c.Perform(ControllerTransferAmount(200)));
        ASSERT_EQ(c.FromController()[0], 'Q');
        c.ToController(stray);
        ExpectUnmatched(c, 0);
    }
    std::string Journal() { return h->dir.Read("journal.log"); }

    static constexpr const char* UNMATCHED_TRACE = "local mode message that answers no exchange, not a result";
    static constexpr const char* MESSAGE_READ = "WaitForMessage: Message ready";
    ProcessCounts baseline;
    std::unique_ptr<ControllerHarness> h;
};

// The terminal's answers that come when nothing awaits one, each in the moment it meets a
// till: never an OnLocalMode, never a dropped command, and the real result still counts.
TEST_F(UnmatchedResultTest, ALocalModeMessageThatAnswersNothingUnderWayIsNoResult) {
    struct Case {
        const char* what;
        // Drives the terminal up to the point where the stray message has been handled.
        std::function<void(UnmatchedResultTest&, ControllerHarness&)> strayAndCommand;
    };
    const Case cases[] = {
        {"a decline before the terminal's response to the purchase",
         [](UnmatchedResultTest& t, ControllerHarness& c) { t.PurchaseThenStray(c, DECLINED); }},
        {"an earlier purchase's approval before the terminal's response to the new one",
         [](UnmatchedResultTest& t, ControllerHarness& c) { t.PurchaseThenStray(c, APPROVED_100); }},
        {"a second answer to the open while the purchase waits in the queue",
         [](UnmatchedResultTest& t, ControllerHarness& c) {
             t.AnswerOpenThenStray(c, "D 012", DECLINED, [&c] {
                 EXPECT_TRUE(c.Perform(ControllerTransferAmount(200))) << "not held back: the open is answered";
             });
             t.ExpectUnmatched(c, 0, false);
             ASSERT_EQ(c.FromController()[0], 'Q') << "the queued purchase still goes out";
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ControllerHarness& c = OpenSent();
        ASSERT_NO_FATAL_FAILURE(test.strayAndCommand(*this, c));
        // The purchase runs as the terminal answers it: its own response, then its result.
        c.ToController("[00]");
        c.ToController("D 034");
        FakeKick kick;
        ASSERT_TRUE(Eventually([&] { return c.control.Count("LocalMode") == 2; }));
        ASSERT_TRUE(c.control.WaitFor("LocalMode", &kick));
        EXPECT_EQ(c.FromController(), "[00]");
        const std::vector<FakeKick> kicks = c.control.Kicks();
        ASSERT_FALSE(kicks.empty());
        EXPECT_EQ(kicks.back().text, "D 034") << "the purchase's own answer is its result";
        EXPECT_EQ(c.control.Count("LocalMode"), 2) << "one OnLocalMode for the open, one for the purchase";
        EXPECT_EQ(c.control.Count("Error"), 0);
        const journal::LastTransaction last = ReadLast(c.dir.File("journal.log"));
        ASSERT_TRUE(last.haveCommand);
        EXPECT_EQ(last.command.Number("amount1"), 200);
        ASSERT_EQ(last.outcome, journal::LastTransaction::Outcome::Result);
        EXPECT_EQ(last.outcomeRecord.Number("LocalModeIssuer"), 34) << "filed under the purchase: its own answer";
        EXPECT_NE(Journal().find("\"type\":\"unmatched\""), std::string::npos) << Journal();
        EXPECT_TRUE(c.Stop());
        h.reset();
    }
}

TEST_F(UnmatchedResultTest, ASecondAnswerAfterAFinishedPurchaseGivesNoSecondOnLocalMode) {
    ControllerHarness& c = OpenSent();
    c.ToController("D 012");
    ASSERT_TRUE(c.control.WaitFor("LocalMode"));
    ASSERT_EQ(c.FromController(), "[00]");
    ASSERT_TRUE(c.Perform(ControllerTransferAmount(200)));
    ASSERT_EQ(c.FromController()[0], 'Q');
    c.ToController("[00]");
    c.ToController("D 034");
    ASSERT_TRUE(Eventually([&] { return c.control.Count("LocalMode") == 2; }));
    EXPECT_EQ(c.FromController(), "[00]");
    // The router link was closed behind the result; the terminal's next word comes on a
    // new connection, which the next command opens.
    ASSERT_TRUE(c.router.WaitClosed());
    GuiCommand sendData{};
    sendData.command = GUICMD_SEND_DATA;
    std::memcpy(sendData.payload.sendData.iCode, "07", 2);
    ASSERT_TRUE(c.Perform(sendData));
    ASSERT_EQ(c.FromController()[0], 'I');
    c.ToController(DECLINED);
    ExpectUnmatched(c, 0);
    EXPECT_TRUE(c.router.NothingWithin(200));
    EXPECT_EQ(c.control.Count("LocalMode"), 2) << "no second, contradicting OnLocalMode";
}

TEST_F(UnmatchedResultTest, TheCardNumberOfAStrayResultIsTracedAsItsLastFourOnly) {
    ControllerHarness& c = OpenSent();
    PurchaseThenStray(c, "D 003" + CARD_NUMBER + ";20261224120000;1;123;123456789012;1234;00000000100;;");
    const std::string trace = c.TraceText();
    EXPECT_NE(trace.find(std::string(UNMATCHED_TRACE) + ": Result 1 Issuer 3 TotalAmount 100 CardData 0004"),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("4925000000000004"), std::string::npos);
}

// A till stopped mid-purchase starts again: the journal's last purchase has no outcome, and
// the terminal's late answer to it is that purchase's result, not the open's or the next one's.
// A payment left with its outcome unknown (the terminal answered, then fell silent) that the
// terminal finishes after all, while the till's next command runs: its response and result
// come as that command's. A result with the unknown payment's amount is that payment's late
// one, kept in the journal and not told to the till, and the command goes on to its own; a
// payment of the same amount cannot be told from it and takes it.
TEST_F(UnmatchedResultTest, TheUnknownPaymentsResultComingAsTheNextCommandsIsNotItsResult) {
    const std::string RETURN_6871 = "D 003************1234;20270103001858;1;147;000147654321;1234;00000006871;;";
    struct Case {
        const char* what;
        bool nextIsTheSameAmount;
    } cases[] = {{"the next command a reconciliation", false}, {"the next command a payment of the same amount", true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        h = std::make_unique<ControllerHarness>(300, "JournalFile=journal.log\n");
        ControllerHarness& c = *h;
        ASSERT_TRUE(c.Start());
        ASSERT_TRUE(c.OpenSession());
        ASSERT_TRUE(c.Perform(ControllerTransferAmount(6871, 0x31)));
        ASSERT_EQ(c.FromController()[0], 'Q');
        c.ToController("[00]");
        ASSERT_TRUE(Eventually([&] { return c.TraceHas("its outcome is unknown"); }));
        // The open's OnLocalMode, then the error's.
        ASSERT_TRUE(Eventually([&] { return c.control.Count("Error") == 1 && c.control.Count("LocalMode") == 2; }));
        const std::size_t localModes = c.control.Count("LocalMode");

        GuiCommand next = ControllerTransferAmount(6871);
        if (!test.nextIsTheSameAmount) {
            next = GuiCommand{};
            next.command = GUICMD_ADMINISTRATION;
            next.payload.administration.AdmCode = 0x3130;
            std::memcpy(next.payload.administration.OperID, "0000", 4);
        }
        ASSERT_TRUE(c.Perform(next));
        ASSERT_EQ(c.FromController()[0], test.nextIsTheSameAmount ? 'Q' : 'S');
        c.ToController("[00]");
        c.ToController(RETURN_6871);
        ASSERT_EQ(c.FromController(), "[00]");
        if (test.nextIsTheSameAmount) {
            ASSERT_TRUE(Eventually([&] { return c.control.Count("LocalMode") == localModes + 1; }));
            EXPECT_EQ(SessionDataStore::Instance().GetLocalModeResult().TotalAmount, 6871);
        } else {
            ExpectUnmatched(c, 0, false);
            EXPECT_TRUE(c.TraceHas("that payment's late result, not the answer to the command under way"));
            EXPECT_EQ(c.control.Count("LocalMode"), localModes) << "the till heard nothing of it";
            EXPECT_NE(Journal().find("\"unmatched\""), std::string::npos) << Journal();
            c.ToController("D 000;20270103001900;0;148;000148654321;;;;");
            ASSERT_EQ(c.FromController(), "[00]");
            ASSERT_TRUE(Eventually([&] { return c.control.Count("LocalMode") == localModes + 1; }));
            const LocalModeResult taken = SessionDataStore::Instance().GetLocalModeResult();
            EXPECT_EQ(taken.TotalAmount, 0) << "the reconciliation's own result";
            EXPECT_EQ(std::string(taken.StanAuth, 12), "000148654321");
        }
        EXPECT_TRUE(c.Stop());
        h.reset();
    }
}

TEST_F(UnmatchedResultTest, ALateAnswerIsFiledAsThePaymentWithoutOutcomeItBelongsTo) {
    // What the earlier session left: its purchase of 100 and nothing after it.
    std::string before;
    {
        ControllerHarness& first = OpenSent();
        first.ToController("D 012");
        ASSERT_TRUE(first.control.WaitFor("LocalMode"));
        ASSERT_EQ(first.FromController(), "[00]");
        ASSERT_TRUE(first.Perform(ControllerTransferAmount(100)));
        ASSERT_EQ(first.FromController()[0], 'Q');
        // Killed here: nothing more reaches the file.
        before = first.dir.Read("journal.log");
        EXPECT_TRUE(first.Stop());
        h.reset();
    }

    struct Case {
        const char* what;
        bool openAnswerIsTheLateOne;
    } cases[] = {{"the late approval comes after the open's answer", false},
                 {"the late approval comes as the open's answer", true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ControllerHarness& c = OpenSent(before);
        if (test.openAnswerIsTheLateOne) {
            c.ToController(APPROVED_100);
            ASSERT_TRUE(c.control.WaitFor("LocalMode"));
            ASSERT_EQ(c.FromController(), "[00]");
        } else {
            AnswerOpenThenStray(c, "D 012", APPROVED_100);
            ExpectUnmatched(c, 0, false);
        }
        // The trace line comes before the record is written.
        EXPECT_TRUE(Eventually([&] {
            return ReadLast(c.dir.File("journal.log")).outcome == journal::LastTransaction::Outcome::Result;
        }));
        const journal::LastTransaction last = ReadLast(c.dir.File("journal.log"));
        ASSERT_TRUE(last.haveCommand) << c.dir.Read("journal.log");
        EXPECT_EQ(last.command.Number("amount1"), 100);
        ASSERT_EQ(last.outcome, journal::LastTransaction::Outcome::Result) << c.dir.Read("journal.log");
        EXPECT_EQ(last.outcomeRecord.Number("TotalAmount"), 100);
        EXPECT_NE(last.outcomeRecord.line.find("\"late\":true"), std::string::npos);
        EXPECT_EQ(c.control.Count("LocalMode"), 1);
        EXPECT_TRUE(c.Stop());
        h.reset();
    }
}

}  // namespace
