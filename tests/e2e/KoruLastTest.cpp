// koru last and the journal warning line, run as the built program against real files and
// the simulators.
#include "common/KoruProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "common/TempDir.h"
#include "platform/FileSync.h"
#include "sim/HostSimulator.h"
#include "sim/TerminalSimulator.h"
#include "support/JournalRecord.h"

namespace {

// Counts for one run of the program, not for a whole test: a test that starts koru several times
// can take a multiple of it.
constexpr int RUN_LIMIT_MS = 30000;

// The terminal must already be started, because its port is read here. The journal's name is
// written as given: the tests pass a bare file name as well as a full path.
std::string RouterIni(const sim::TerminalSimulator& terminal, int hostPort, const std::string& journalFile) {
    return "[KORU]\nJournalFile=" + journalFile + "\n[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" +
           std::to_string(terminal.Port()) + "\n[DEVICEATTRIBUTES]\nType=E2E\nPrinterWidth=40\nDisplayWidth=20\n" +
           "[HOST]\nHostIpAddress=127.0.0.1\nHostPort=" + std::to_string(hostPort) + "\n";
}

// Each call is a new process, so a later call knows of an earlier one only what that left in the
// folder.
KoruProcessResult Koru(const TempDir& folder, const std::vector<std::string>& words) {
    std::vector<std::string> args = {"-C", folder.Path()};
    args.insert(args.end(), words.begin(), words.end());
    return RunKoruProcess(KORU_PROGRAM, args, RUN_LIMIT_MS);
}

// A purchase of 2500 against the approving simulators over the router link.
KoruProcessResult Purchase(const TempDir& folder, const std::string& journalFile) {
    sim::HostSimulator host;
    // A simulator that does not start ends the function with a default result; koru has not run
    // and no koru.ini was written.
    if (!host.Start()) return {};
    sim::TerminalOptions options;
    options.link = sim::TerminalLink::Router;
    // No scenario is set, so the simulator answers in its default manner, and the callers rely on
    // that being an approval.
    sim::TerminalSimulator terminal(std::move(options));
    if (!terminal.Start()) return {};
    // The file stays in the folder after the return, so a following "koru last" finds the same
    // journal setting.
    folder.Write("koru.ini", RouterIni(terminal, host.Port(), journalFile));
    KoruProcessResult run = Koru(folder, {"purchase", "2500"});
    terminal.Stop();
    host.Stop();
    return run;
}

// One journal line made with the journal's own RecordBuilder, so the fixtures follow its format.
// The argument command is the sequence number of the command an outcome belongs to: Line(3,
// "result", 2) settles Line(2, "command"). Lines that belong to no command leave it at 0.
std::string Line(std::uint64_t seq, const char* type, long long command = 0) {
    platform::SYSTEMTIME time{};
    time.wYear = 2026;
    time.wMonth = 1;
    time.wDay = 2;
    journal::RecordBuilder record(seq, time, type);
    // A command line is known by its own sequence number, so the argument command is ignored for
    // it.
    if (std::string(type) == "command") {
        record.AddText("method", "Purchase");
        record.AddNumber("amount1", 777);
    } else {
        record.AddNumber("command", command);
    }
    // Both kinds carry the same failure. Only the type tells whether the payment failed or may
    // have gone through, and the cases below expect exit status 0 for the first and 3 for the
    // second.
    if (std::string(type) == "error" || std::string(type) == "unknown") {
        record.AddNumber("LastError", 2008);
        record.AddText("text", "no answer from the terminal within 65 s");
    }
    return record.Finish();
}

TEST(KoruLastTest, ShowsTheLastPurchaseAndItsConfirmedResult) {
    TempDir folder;
    const KoruProcessResult purchase = Purchase(folder, "journal.log");
    ASSERT_EQ(purchase.exitStatus, 0) << purchase.out << purchase.err;
    // The counterpart of the warning tests below: a journal that can be written must not be
    // mentioned.
    EXPECT_EQ(purchase.out.find("warning"), std::string::npos) << purchase.out;

    // The simulators are stopped by now; the answer has to come from the journal alone.
    const KoruProcessResult readable = Koru(folder, {"last"});
    EXPECT_EQ(readable.exitStatus, 0) << readable.err;
    EXPECT_NE(readable.out.find("method=Purchase type1=48 amount1=2500"), std::string::npos) << readable.out;
    EXPECT_NE(readable.out.find("(confirmed): LocalModeResult=1"), std::string::npos) << readable.out;
    EXPECT_NE(readable.out.find("TotalAmount=2500"), std::string::npos) << readable.out;

    const KoruProcessResult json = Koru(folder, {"--json", "last"});
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    EXPECT_NE(json.out.find("\"outcome\":\"result\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"TotalAmount\":2500"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"confirmed\":true"), std::string::npos) << json.out;
    // The semicolon belongs to the search: it finds the card digits where they still stand in the
    // terminal's semicolon-separated text.
    EXPECT_EQ(json.out.find("1234;"), std::string::npos) << json.out;
}

// Flips the lowest bit of the middle byte, so the line keeps its length and its end and only its
// content is wrong. The line must not be empty.
std::string Damaged(std::string line) {
    line[line.size() / 2] ^= 1;
    return line;
}

TEST(KoruLastTest, EveryKindOfJournalEnd) {
    // The rows fill the fields by position. The flag for the link comes last and has a default, so
    // only the row that needs it names it.
    struct Case {
        const char* name;
        std::string ini;
        std::string journal;  // empty: no file
        int exit;
        std::string readable;  // on standard output, or standard error for exit 1
        std::string json;
        bool throughLink = false;  // JournalFile names a symbolic link to j.log
    };
    const std::string ini = "[KORU]\nJournalFile=j.log\n";
    // The exit status follows one pattern: 0 when the outcome is known or there was no command, 3
    // when it is unknown, 1 when there is no journal that koru can read. The torn line is cut
    // after 40 characters, so it loses its end, while a damaged one keeps it; koru reports the two
    // differently.
    const std::vector<Case> cases = {
        {"no outcome", ini, Line(1, "open") + Line(2, "command"), 3, "outcome unknown", "\"outcome\":\"unknown\""},
        {"torn result line", ini, Line(2, "command") + Line(3, "result", 2).substr(0, 40), 3, "outcome unknown",
         "\"tornLastLine\":true"},
        {"an error", ini, Line(2, "command") + Line(3, "error", 2), 0,
         "LastError 2008, no answer from the terminal within 65 s", "\"outcome\":\"error\""},
        {"a result not confirmed", ini, Line(2, "command") + Line(3, "result", 2), 0, "(not confirmed)",
         "\"confirmed\":false"},
        {"a failure after the terminal had the payment", ini, Line(2, "command") + Line(3, "unknown", 2), 3,
         "LastError 2008, no answer from the terminal within 65 s\noutcome unknown: check the terminal",
         "\"failure\":{"},
        // The damaged line may be a later command: the one before it is not named.
        {"the last command damaged", ini,
         Line(2, "command") + Line(3, "result", 2) + Line(4, "confirmed", 2) + Damaged(Line(5, "command")) +
             Line(6, "close"),
         3, "cannot be read\noutcome unknown: check the terminal\nwarning: 1 damaged lines",
         "\"outcome\":\"unknown\",\"lastCommandUnreadable\":true,\"corruptLines\":1"},
        {"the only command damaged, the last line", ini, Line(1, "open") + Damaged(Line(2, "command")), 3,
         "outcome unknown: check the terminal", "\"lastCommandUnreadable\":true"},
        {"no journal yet", ini, "", 0, "no command in the journal", "\"outcome\":\"none\""},
        {"no journal set", "[KORU]\n", "", 1, "no JournalFile in [KORU] of koru.ini", ""},
        // Read as it is written: a link at the journal's name is not followed.
        {"the journal's name a symbolic link", "[KORU]\nJournalFile=link.log\n", Line(2, "command"), 1,
         "link.log: a symbolic link, not followed", "", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir folder;
        folder.Write("koru.ini", k.ini);
        // No journal text means no file at all, which is a different case from an empty file.
        if (!k.journal.empty()) folder.Write("j.log", k.journal);
        if (k.throughLink) {
            // The target is relative and resolves against the folder of the link, so it reaches
            // the j.log written just above. The journal is there and readable, and the refusal can
            // only come from the link.
            ASSERT_EQ(::symlink("j.log", folder.File("link.log").c_str()), 0);
        }
        const KoruProcessResult readable = Koru(folder, {"last"});
        EXPECT_EQ(readable.exitStatus, k.exit);
        // With exit status 1 the message is looked for on standard error, otherwise on standard
        // output, so a message on the wrong stream fails.
        EXPECT_NE((k.exit == 1 ? readable.err : readable.out).find(k.readable), std::string::npos)
            << readable.out << readable.err;
        // The rows with exit status 1 have no JSON text and end here, without a second run.
        if (k.json.empty()) continue;
        const KoruProcessResult json = Koru(folder, {"--json", "last"});
        EXPECT_EQ(json.exitStatus, k.exit);
        EXPECT_NE(json.out.find(k.json), std::string::npos) << json.out;
        EXPECT_EQ(json.out.back(), '\n');
    }
}

TEST(KoruLastTest, AnUnwritableJournalIsAWarningLineAndThePaymentGoesOn) {
    TempDir folder;
    // The folder "missing" is never created, so opening the journal fails while the rest of the
    // run is in order. The exit status 0 below shows that the purchase does not depend on the
    // journal.
    const KoruProcessResult run = Purchase(folder, folder.File("missing/journal.log"));
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("warning: the journal " + folder.File("missing/journal.log") +
                           " could not be written (open failed: No such file or directory); the payment went on"),
              std::string::npos)
        << run.out;
}

// Another till's session holds the journal: koru says so on standard error and the
// journal gets nothing from this run.
TEST(KoruLastTest, AJournalHeldByAnotherSessionIsAWarningOnStandardError) {
    TempDir folder;
    std::string heldBy;
    int error = 0;
    // The test process plays the other session: it takes the lock file beside the journal and
    // leaves its own description there. That text must turn up word for word in koru's warning.
    const platform::DurableFile other = platform::LockDurableFile(
        folder.File("journal.log.lock").c_str(), "process 4711 since 2027-01-02T10:00:00", heldBy, &error);
    ASSERT_NE(other, platform::NO_DURABLE_FILE) << error;
    const KoruProcessResult run = Purchase(folder, "journal.log");
    // Released only after the run has ended, so the journal was held for the whole purchase.
    platform::UnlockDurableFile(other);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    // This warning is expected on standard error, whereas the one for a journal that cannot be
    // opened is expected on standard output.
    EXPECT_NE(run.err.find("koru: warning: the journal journal.log is held by process 4711 since "
                           "2027-01-02T10:00:00; this run wrote nothing into it"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(folder.Read("journal.log"), "");
}

}  // namespace
