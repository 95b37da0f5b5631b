/*
 * Drives the koru C interface the way a till would, mostly with real payments against a simulated
 * terminal and host, and checks return codes, events, settings, texts and the journal. A payment
 * test builds a CApiSession, creates a control on its settings folder, opens it, waits for the
 * local mode event and only then starts a purchase. Events are taken either by NextUntilLocalMode,
 * which pulls them with koru_next_event, or by PollUntilLocalMode, which waits on the descriptor
 * and lets koru_dispatch call Record. The control, the log callback, the settings given in code
 * and the working folder belong to the process, so a test has to undo what it set before the next
 * one runs.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ProcessCounts.h"
#include "common/TempDir.h"
#include "koru/koru.h"
#include "platform/FileSync.h"
#include "sim/HostSimulator.h"
#include "sim/TerminalSimulator.h"
#include "support/ErrorCodes.h"

namespace {

// Long enough for a slow machine, yet it ends a test whose event does not come. NextUntilLocalMode
// grants this time to each event anew, PollUntilLocalMode to the whole wait.
constexpr int kEventLimitMs = 20000;

std::string WorkingFolder() { return std::filesystem::current_path().string(); }

// Looks only at the folder itself, not at folders inside it, and goes by the extension alone: a
// log with any prefix counts.
bool HasLog(const TempDir& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (entry.path().extension() == ".log") return true;
    }
    return false;
}

// A settings folder that reaches a terminal simulator on `link` and a host simulator. No
// trace log: the process-wide logger would keep its file open past the test.
class CApiSession {
public:
    // Both simulators are started before koru.ini is written, because the file needs the ports or
    // the device path they ended up with. Order matters within the text too: a key belongs to the
    // section opened last, so JournalFile stands before the first new section and HostPort, added
    // in the final step, still falls under [HOST].
    explicit CApiSession(sim::TerminalLink link, const std::string& journalFile = "journal.jsonl") {
        host.Start();
        sim::TerminalOptions options;
        options.link = link;
        terminal = std::make_unique<sim::TerminalSimulator>(std::move(options));
        terminal->Start();
        // The journal's file is relative: it belongs in the settings folder.
        std::string ini = "[KORU]\nTraceLevel=0\nJournalFile=" + journalFile + "\n";
        // Only the serial branch names a device and a ComPort, only the router branch sets
        // MsgRouterOn and an address. The COM1 entry under [PORTS] ties port number 1 to the
        // simulator's device path.
        if (link == sim::TerminalLink::Serial) {
            ini += "[PORTS]\nCOM1=" + terminal->SlavePath() + "\n[TERMINAL]\nComPort=1\n";
        } else {
            ini += "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" + std::to_string(terminal->Port()) + "\n";
        }
        ini += "[DEVICEATTRIBUTES]\nType=CAPI\nPrinterWidth=40\nDisplayWidth=20\n[HOST]\nHostIpAddress=127.0.0.1\n";
        folder.Write("koru.ini", ini + "HostPort=" + std::to_string(host.Port()) + "\n");
    }
    // The control must already be destroyed here, since it talks to both simulators and keeps its
    // files in the folder. The tests call koru_destroy before the session leaves its scope.
    ~CApiSession() {
        terminal->Stop();
        host.Stop();
    }

    // Declared first and so destroyed last: the settings folder outlives both simulator objects.
    TempDir folder;
    sim::HostSimulator host;
    std::unique_ptr<sim::TerminalSimulator> terminal;
};

// The events up to and with the next OnLocalMode, as kinds and texts.
struct Seen {
    // Filled in step with texts: index i in both is the same event, so texts[3] is the receipt
    // when kinds[3] is KORU_EVENT_PRINTER_TEXT.
    std::vector<koru_event_kind> kinds;
    std::vector<std::string> texts;
    koru_result result{};
    // A copy of its own, taken while the event is at hand, so a test can compare it after later
    // calls on the control or after its end.
    std::string cardData;
};

// Appends to what is already in seen and clears nothing, so each operation gets a fresh Seen. The
// local mode event is itself recorded before the return. Anything but KORU_OK, a timeout included,
// ends the wait with false, and the events up to then stay in seen for the failure message.
bool NextUntilLocalMode(koru_t* k, Seen& seen) {
    koru_event event{};
    while (koru_next_event(k, &event, kEventLimitMs) == KORU_OK) {
        seen.kinds.push_back(event.kind);
        seen.texts.push_back(event.text);
        if (event.kind == KORU_EVENT_LOCAL_MODE) {
            // The result may be followed only for this kind: an error event, for one, carries a
            // null result.
            seen.result = *event.result;
            seen.cardData = event.result->card_data;
            return true;
        }
    }
    return false;
}

TEST(CApiTest, PurchaseOverBothLinksGivesDisplayReceiptAndResultInOrder) {
    // Taken before any simulator or control exists and compared after the loop, when both sessions
    // are gone. What the simulators use themselves is thus released before the comparison, and
    // something left by either round would still show.
    const ProcessCounts baseline = BaselineCounts();
    for (const sim::TerminalLink link : {sim::TerminalLink::Serial, sim::TerminalLink::Router}) {
        SCOPED_TRACE(link == sim::TerminalLink::Serial ? "serial link" : "router link");
        CApiSession session(link);
        // Kept to show that neither creating nor running a control moves the process to the
        // settings folder, although relative names in koru.ini are resolved against that folder.
        const std::string working = WorkingFolder();
        koru_status why = KORU_CREATE_FAILED;
        koru_t* k = koru_create(session.folder.Path().c_str(), &why);
        ASSERT_NE(k, nullptr) << koru_status_text(why);
        ASSERT_EQ(koru_open(k), KORU_OK);
        // Opening ends with a local mode event of its own. It has to be taken out of the queue
        // before the purchase, or the next wait would stop at this old event and report its result
        // as the purchase's.
        Seen opened;
        ASSERT_TRUE(NextUntilLocalMode(k, opened));
        int32_t active = 0;
        EXPECT_EQ(koru_get_int(k, KORU_PROP_ACTIVE, &active), KORU_OK);
        EXPECT_EQ(active, 1);

        ASSERT_EQ(koru_purchase(k, 12500, "0001"), KORU_OK);
        Seen seen;
        ASSERT_TRUE(NextUntilLocalMode(k, seen));
        // The whole sequence is compared, so an extra, missing or swapped event fails as well:
        // three display texts, the receipt, then the result that ends the operation.
        const std::vector<koru_event_kind> expected = {KORU_EVENT_DISPLAY_TEXT, KORU_EVENT_DISPLAY_TEXT,
                                                       KORU_EVENT_DISPLAY_TEXT, KORU_EVENT_PRINTER_TEXT,
                                                       KORU_EVENT_LOCAL_MODE};
        EXPECT_EQ(seen.kinds, expected);
        EXPECT_EQ(seen.texts[0], "SETT INN KORT");
        // The receipt prints the amount padded with zeros to eleven digits: 12500 becomes
        // 00000012500. The same number must come back unpadded as total_amount.
        EXPECT_NE(seen.texts[3].find("BELOP 00000012500"), std::string::npos) << seen.texts[3];
        EXPECT_EQ(seen.result.local_mode_result, 1);
        EXPECT_EQ(seen.result.total_amount, 12500);
        EXPECT_EQ(seen.cardData, "************1234");
        koru_journal journal{};
        ASSERT_EQ(koru_journal_status(k, &journal), KORU_OK);
        EXPECT_EQ(journal.state, KORU_JOURNAL_OK);
        EXPECT_EQ(journal.failures, 0);
        // The ini file says just journal.jsonl. The reported path is the full one in the settings
        // folder, so a till can show it without knowing how the name was resolved.
        EXPECT_EQ(std::string(journal.path), session.folder.File("journal.jsonl"));
        EXPECT_STREQ(journal.failure, "");
        EXPECT_EQ(koru_close(k), KORU_OK);
        koru_destroy(k);
        EXPECT_EQ(WorkingFolder(), working);
        EXPECT_TRUE(std::filesystem::exists(session.folder.File("journal.jsonl")));

        // What a till restarted after a crash would read, without a control.
        koru_transaction* last = nullptr;
        // Takes the settings folder instead of a control, which is why it can follow koru_destroy.
        // The record must agree with what the live events said: the same amount, operator and
        // result.
        ASSERT_EQ(koru_last_transaction(session.folder.Path().c_str(), &last), KORU_OK);
        EXPECT_EQ(last->outcome, KORU_OUTCOME_RESULT);
        EXPECT_STREQ(last->method, "Purchase");
        EXPECT_EQ(last->amount1, 12500);
        EXPECT_STREQ(last->operator_id, "0001");
        EXPECT_EQ(last->result.local_mode_result, 1);
        EXPECT_EQ(last->result.total_amount, 12500);
        // The journal's record gives the last four digits alone, whereas the event gave them
        // behind twelve asterisks.
        EXPECT_STREQ(last->result.card_data, "1234");
        // The record came from the library and goes back through koru_free, after the last look at
        // its fields.
        koru_free(last);
    }
    ProcessCounts now;
    EXPECT_TRUE(CountsBackTo(baseline, now)) << "baseline " << baseline << ", now " << now;
}

// A journal in a folder that is not there: the payment goes on and the status says why.
TEST(CApiTest, JournalStatusTellsOffOkAndFailingWithTheSystemsReason) {
    const ProcessCounts baseline = BaselineCounts();
    TempDir plain;
    // An empty koru.ini is enough for koru_create; it names no JournalFile, hence the state off
    // and the empty path.
    plain.Write("koru.ini", "");
    koru_t* k = koru_create(plain.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    koru_journal journal{};
    ASSERT_EQ(koru_journal_status(k, &journal), KORU_OK);
    EXPECT_EQ(journal.state, KORU_JOURNAL_OFF);
    EXPECT_STREQ(journal.path, "");
    EXPECT_EQ(koru_journal_status(k, nullptr), KORU_INVALID_ARGUMENT);
    // Needed before the next koru_create: with this control still alive the call would fail with
    // KORU_ALREADY_EXISTS.
    koru_destroy(k);

    {
        // Nobody creates the folder named missing, so the journal cannot be opened. The block ends
        // the session before the counts are compared below.
        CApiSession session(sim::TerminalLink::Router, "missing/journal.jsonl");
        k = koru_create(session.folder.Path().c_str(), nullptr);
        ASSERT_NE(k, nullptr);
        // Creating the control does not report the bad path: the state stays KORU_JOURNAL_OK until
        // the purchase has to write. A till that asks only at startup would therefore miss the
        // failure.
        ASSERT_EQ(koru_journal_status(k, &journal), KORU_OK);
        EXPECT_EQ(journal.state, KORU_JOURNAL_OK) << "nothing was written yet";
        ASSERT_EQ(koru_open(k), KORU_OK);
        Seen opened;
        ASSERT_TRUE(NextUntilLocalMode(k, opened));
        ASSERT_EQ(koru_purchase(k, 12500, "0001"), KORU_OK);
        Seen seen;
        ASSERT_TRUE(NextUntilLocalMode(k, seen));
        EXPECT_EQ(seen.result.local_mode_result, 1) << "the payment went on without its journal";
        ASSERT_EQ(koru_journal_status(k, &journal), KORU_OK);
        EXPECT_EQ(journal.state, KORU_JOURNAL_FAILING);
        EXPECT_GT(journal.failures, 0);
        EXPECT_EQ(std::string(journal.path), session.folder.File("missing/journal.jsonl"));
        // Only a part of the text is checked, as the system's own reason is in it too.
        EXPECT_NE(std::string(journal.failure).find("open failed"), std::string::npos) << journal.failure;
        EXPECT_EQ(koru_close(k), KORU_OK);
        koru_destroy(k);
    }
    ProcessCounts now;
    EXPECT_TRUE(CountsBackTo(baseline, now)) << "baseline " << baseline << ", now " << now;
}

// A control on defaults would fail only at Open, with "DisplayWidth is missing": a folder
// that is not there or holds no koru.ini is refused at once, by name.
TEST(CApiTest, ASettingsFolderWithoutKoruIniIsRefusedAtCreateByName) {
    TempDir empty;
    TempDir notAFolder;
    notAFolder.Write("file", "");
    // Each pair is the folder handed to koru_create and the exact failure text expected. A missing
    // path and a plain file share one wording; the third case is a real folder that lacks the file
    // and gets another.
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/till", "the settings folder /nonexistent/till does not exist or is not a folder"},
        {notAFolder.File("file"), "the settings folder " + notAFolder.File("file") + " does not exist or is not a folder"},
        {empty.Path(), "the settings folder " + empty.Path() + " holds no koru.ini"},
    };
    for (const auto& [folder, failure] : cases) {
        // Starts as KORU_OK, so a refusal that left it unwritten would fail the comparison below.
        koru_status why = KORU_OK;
        EXPECT_EQ(koru_create(folder.c_str(), &why), nullptr) << folder;
        EXPECT_EQ(why, KORU_NO_SETTINGS) << folder;
        EXPECT_EQ(koru_last_create_failure(), failure);
        EXPECT_STREQ(koru_status_text(why), "KORU_NO_SETTINGS");
    }
    // The same folder that was just refused is accepted once the file exists, even with nothing in
    // it. The success also empties the failure text the loop left behind.
    empty.Write("koru.ini", "");
    koru_t* k = koru_create(empty.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(koru_last_create_failure(), "");
    koru_destroy(k);
}

// Settings given in code are removed when the test ends: they are the process's.
struct SettingsFromCode {
    // Three nulls clear everything koru_set_setting stored. It stands in a destructor because a
    // failed ASSERT returns from the test early; leftover settings would then let later tests
    // create a control on a folder that has no koru.ini.
    ~SettingsFromCode() { koru_set_setting(nullptr, nullptr, nullptr); }
};

// A till that keeps its settings elsewhere gives them in code: they win over koru.ini's,
// and with them no koru.ini is needed at all.
TEST(CApiTest, SettingsGivenInCodeWinOverKoruIniAndNeedNoFile) {
    SettingsFromCode cleared;
    sim::HostSimulator host;
    host.Start();
    sim::TerminalOptions options;
    options.link = sim::TerminalLink::Router;
    sim::TerminalSimulator terminal(std::move(options));
    terminal.Start();
    const std::string port = std::to_string(terminal.Port());
    const std::string hostPort = std::to_string(host.Port());
    // The file's DisplayWidth would refuse the open, its router port reaches nothing.
    TempDir withFile;
    withFile.Write("koru.ini", "[MSGROUTER]\nMsgRouterOn=0\nPort=1\n[DEVICEATTRIBUTES]\nDisplayWidth=5\n");
    TempDir withoutFile;
    // A line break in a value would, in ini text, end the key and open a new section, here [KORU];
    // such a value is refused. So is a key that is null while the section is given, as opposed to
    // the call with three nulls, which clears.
    EXPECT_EQ(koru_set_setting("MSGROUTER", "Port", "1\n[KORU]"), KORU_INVALID_ARGUMENT);
    EXPECT_EQ(koru_set_setting("MSGROUTER", nullptr, "1"), KORU_INVALID_ARGUMENT);
    // Section and key names are given in mixed case on purpose: msgrouter here and port below must
    // meet the MSGROUTER and Port that the file spells its own way.
    ASSERT_EQ(koru_set_setting("msgrouter", "MsgRouterOn", "1"), KORU_OK);
    ASSERT_EQ(koru_set_setting("MSGROUTER", "IpAddress", "127.0.0.1"), KORU_OK);
    ASSERT_EQ(koru_set_setting("MSGROUTER", "port", port.c_str()), KORU_OK);
    ASSERT_EQ(koru_set_setting("DEVICEATTRIBUTES", "PrinterWidth", "40"), KORU_OK);
    ASSERT_EQ(koru_set_setting("DEVICEATTRIBUTES", "DisplayWidth", "20"), KORU_OK);
    ASSERT_EQ(koru_set_setting("HOST", "HostIpAddress", "127.0.0.1"), KORU_OK);
    ASSERT_EQ(koru_set_setting("HOST", "HostPort", hostPort.c_str()), KORU_OK);
    // One set of settings, two folders: the first shows that the values from code beat the file's,
    // the second that the file may be absent. Each round destroys its control, since the next one
    // could not be created beside it.
    for (const TempDir* folder : {&withFile, &withoutFile}) {
        SCOPED_TRACE(folder->Path());
        koru_status why = KORU_OK;
        koru_t* k = koru_create(folder->Path().c_str(), &why);
        ASSERT_NE(k, nullptr) << koru_status_text(why) << " " << koru_last_create_failure();
        ASSERT_EQ(koru_open(k), KORU_OK);
        Seen opened;
        ASSERT_TRUE(NextUntilLocalMode(k, opened));
        ASSERT_EQ(koru_purchase(k, 12500, "0001"), KORU_OK);
        Seen seen;
        ASSERT_TRUE(NextUntilLocalMode(k, seen));
        EXPECT_EQ(seen.result.local_mode_result, KORU_RESULT_APPROVED);
        EXPECT_EQ(seen.result.total_amount, 12500);
        koru_close(k);
        koru_destroy(k);
    }
    // Removed again, the empty folder is refused as before.
    koru_set_setting(nullptr, nullptr, nullptr);
    koru_status why = KORU_OK;
    EXPECT_EQ(koru_create(withoutFile.Path().c_str(), &why), nullptr);
    EXPECT_EQ(why, KORU_NO_SETTINGS);
    terminal.Stop();
    host.Stop();
}

// KeepLine adds under the lock, so lines may arrive on a thread other than the test's.
struct LogLines {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;
};

// The line is copied into a string, so the pointer is not used after the callback returns. The
// object behind user has to live until the callback is removed, not merely until the control is
// destroyed.
void KeepLine(int level, const char* line, void* user) {
    auto* log = static_cast<LogLines*>(user);
    std::lock_guard<std::mutex> hold(log->lock);
    log->lines.emplace_back(level, line);
}

// A till puts Koru's trace into its own log: the lines the trace level lets through, with
// their level, masked as in the file; none after the callback is removed.
TEST(CApiTest, TheLogCallbackGetsEveryTraceLineWithItsLevel) {
    TempDir folder;
    folder.Write("koru.ini", "[KORU]\nTraceLevel=1\n[DEVICEATTRIBUTES]\nDisplayWidth=20\n");
    LogLines log;
    // Set before koru_create, otherwise the startup line, expected below as the first entry, would
    // be gone by the time anyone listened.
    koru_set_log_callback(KeepLine, &log);
    koru_t* k = koru_create(folder.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(koru_purchase(k, 100, nullptr), KORU_REFUSED);
    koru_set_log_callback(nullptr, nullptr);
    std::size_t seen = 0;
    {
        // The block gives the lock back before the purchase further down. KeepLine takes the same
        // mutex, so if it were called on this thread with the lock held, the test would hang
        // rather than fail.
        std::lock_guard<std::mutex> hold(log.lock);
        seen = log.lines.size();
        ASSERT_GT(seen, 0u);
        EXPECT_EQ(log.lines[0].first, 1);
        // rfind with position 0 can match only at the start, so this asks whether the line begins
        // with the text.
        EXPECT_EQ(log.lines[0].second.rfind("KORU startup, Version: ", 0), 0u) << log.lines[0].second;
        bool refusal = false;
        for (const auto& [level, line] : log.lines) {
            EXPECT_GE(level, 1);
            EXPECT_LE(level, 4);
            refusal = refusal || line.find("open not performed") != std::string::npos;
        }
        EXPECT_TRUE(refusal) << "the refused purchase's trace line";
    }
    // The same refused call left a trace line while the callback was set. Now the count must stand
    // still through this call and through koru_destroy.
    EXPECT_EQ(koru_purchase(k, 100, nullptr), KORU_REFUSED);
    koru_destroy(k);
    std::lock_guard<std::mutex> hold(log.lock);
    EXPECT_EQ(log.lines.size(), seen);
}

// Saved by an editor that writes a byte order mark, [KORU] first as the README shows it:
// before, that section was lost without a word (no trace at all). A line no read can use
// is traced at level 1.
TEST(CApiTest, AByteOrderMarkKeepsTheFirstSectionAndStrayLinesAreTraced) {
    TempDir folder;
    // The three bytes EF BB BF are the UTF-8 byte order mark. Lines end in CR LF, and the third
    // one lacks the equals sign, which is what makes it unusable.
    folder.Write("koru.ini", "\xEF\xBB\xBF[KORU]\r\nTraceLevel=1\r\nTraceLevel 4\r\n[DEVICEATTRIBUTES]\r\nDisplayWidth=20\r\n");
    LogLines log;
    koru_set_log_callback(KeepLine, &log);
    koru_t* k = koru_create(folder.Path().c_str(), nullptr);
    koru_set_log_callback(nullptr, nullptr);
    ASSERT_NE(k, nullptr);
    koru_destroy(k);
    std::vector<std::string> lines;
    for (const auto& [level, line] : log.lines) lines.push_back(line);
    ASSERT_FALSE(lines.empty()) << "TraceLevel=1 of the first section was not read";
    const std::string stray =
        "CKoruCtrl::CKoruCtrl : koru.ini line 3: \"TraceLevel 4\", neither a section, a key, a comment nor blank";
    // Compared as a whole line: the number 3 shows that the mark adds no line, and the quoted text
    // shows that the carriage return is not taken as part of it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), stray), lines.end()) << lines.size() << " lines, first: " << lines[0];
}

// A journal held by another session: the payment goes on, the status says held and by
// whom, and the journal gets nothing from this session.
TEST(CApiTest, JournalStatusTellsAJournalHeldByAnotherSession) {
    const ProcessCounts baseline = BaselineCounts();
    {
        CApiSession session(sim::TerminalLink::Router);
        // The lock is a file of its own beside the journal, named after it with .lock added.
        const std::string lockPath = session.folder.File("journal.jsonl.lock");
        std::string heldBy;
        int error = 0;
        // The test plays the other session itself, from within the same process, so the lock has
        // to keep out a second holder there too. The text given here is what the control later
        // reports, with "held by " in front.
        const platform::DurableFile other =
            platform::LockDurableFile(lockPath.c_str(), "process 4711 since 2027-01-02T10:00:00", heldBy, &error);
        ASSERT_NE(other, platform::NO_DURABLE_FILE) << error;
        koru_t* k = koru_create(session.folder.Path().c_str(), nullptr);
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(koru_open(k), KORU_OK);
        Seen opened;
        ASSERT_TRUE(NextUntilLocalMode(k, opened));
        ASSERT_EQ(koru_purchase(k, 12500, "0001"), KORU_OK);
        Seen seen;
        ASSERT_TRUE(NextUntilLocalMode(k, seen));
        EXPECT_EQ(seen.result.local_mode_result, 1) << "the payment goes on";
        koru_journal journal{};
        ASSERT_EQ(koru_journal_status(k, &journal), KORU_OK);
        EXPECT_EQ(journal.state, KORU_JOURNAL_HELD);
        EXPECT_STREQ(journal.failure, "held by process 4711 since 2027-01-02T10:00:00");
        EXPECT_EQ(koru_close(k), KORU_OK);
        koru_destroy(k);
        // Released only after koru_destroy: let go earlier, the control might still get the lock
        // and write the journal that must not exist.
        platform::UnlockDurableFile(other);
        EXPECT_FALSE(std::filesystem::exists(session.folder.File("journal.jsonl"))) << "nothing was written";
    }
    ProcessCounts now;
    EXPECT_TRUE(CountsBackTo(baseline, now)) << "baseline " << baseline << ", now " << now;
}

TEST(CApiTest, SettingsFolderHoldsKoruIniAndTheFoldersItNamesRelatively) {
    TempDir settings;
    // With true the folder also becomes the working folder, as the comparison with WorkingFolder()
    // below confirms.
    TempDir working(true);
    // Both files ask for a log in "." at level 1. If the dot were resolved against the working
    // folder, the log would turn up in working and both HasLog checks would fail.
    settings.Write("koru.ini", "[KORU]\nLogFilePath=.\nLogFilePrefix=capi\nTraceLevel=1\n");
    working.Write("koru.ini", "[KORU]\nLogFilePath=.\nLogFilePrefix=wrong\nTraceLevel=1\n");
    koru_t* k = koru_create(settings.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    koru_destroy(k);
    EXPECT_TRUE(HasLog(settings)) << "the trace log goes to the settings folder";
    EXPECT_FALSE(HasLog(working)) << "the working folder's koru.ini was read";
    EXPECT_EQ(WorkingFolder(), std::filesystem::path(working.Path()).string());
    // The logger is the process's: it is pointed away from the folder before it goes.
    TempDir quiet(true);
    quiet.Write("koru.ini", "[KORU]\nTraceLevel=0\n");
    // With a null folder the koru.ini of the working folder counts, which is now the one in quiet
    // with TraceLevel=0.
    k = koru_create(nullptr, nullptr);
    ASSERT_NE(k, nullptr);
    koru_destroy(k);
}

// The till's own poll loop: the descriptor wakes it, koru_dispatch hands the events to the
// callback. Without koru_dispatch the controller would wait for the apartment forever.
struct CallbackLog {
    std::vector<koru_event_kind> kinds;
    // The starting values are the opposite of what the test expects: KORU_OK where a refusal must
    // come, KORU_REFUSED where success must. A callback that never got this far therefore fails
    // the test.
    koru_status closeFromCallback = KORU_OK;
    koru_status getFromCallback = KORU_REFUSED;
    koru_status nextFromCallback = KORU_OK;
    int32_t totalAmount = 0;
};

// Called from within koru_dispatch. On a local mode event it tries three calls on the same
// control: closing and fetching events must be refused there, reading a property must work. Each
// local mode event overwrites the answers, so after the purchase they are the purchase's and not
// the open's.
void Record(koru_t* k, const koru_event* event, void* user) {
    auto* log = static_cast<CallbackLog*>(user);
    log->kinds.push_back(event->kind);
    if (event->kind == KORU_EVENT_LOCAL_MODE) {
        log->closeFromCallback = koru_close(k);
        koru_event inner{};
        // A timeout of 0, so that this returns at once even if the call were let through.
        log->nextFromCallback = koru_next_event(k, &inner, 0);
        log->getFromCallback = koru_get_int(k, KORU_PROP_TOTAL_AMOUNT, &log->totalAmount);
    }
}

// The log is const here but grows during the loop, because koru_dispatch calls Record on the same
// object. The argument before is the number of events already recorded: scanning from there skips
// the local mode event of an earlier operation.
bool PollUntilLocalMode(koru_t* k, const CallbackLog& log, std::size_t before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{koru_event_fd(k), POLLIN, 0};
        // Waits a second at most, then dispatches whether or not the descriptor was ready, so the
        // deadline is looked at again regularly. The total can exceed the limit by about that
        // second.
        if (::poll(&ready, 1, 1000) < 0) return false;
        if (koru_dispatch(k) != KORU_OK) return false;
        for (std::size_t i = before; i < log.kinds.size(); ++i) {
            if (log.kinds[i] == KORU_EVENT_LOCAL_MODE) return true;
        }
    }
    return false;
}

TEST(CApiTest, EventDescriptorAndDispatchDriveAPurchaseThroughTheCallback) {
    CApiSession session(sim::TerminalLink::Router);
    koru_t* k = koru_create(session.folder.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    ASSERT_GE(koru_event_fd(k), 0);
    CallbackLog log;
    // Registered before koru_open, so the events of opening already go to Record.
    ASSERT_EQ(koru_set_callback(k, Record, &log), KORU_OK);
    ASSERT_EQ(koru_open(k), KORU_OK);
    ASSERT_TRUE(PollUntilLocalMode(k, log, 0));
    // Also the index of the purchase's first event, as kinds[before] uses it below.
    const std::size_t before = log.kinds.size();
    ASSERT_EQ(koru_purchase(k, 4200, nullptr), KORU_OK);
    ASSERT_TRUE(PollUntilLocalMode(k, log, before));
    EXPECT_EQ(log.kinds[before], KORU_EVENT_DISPLAY_TEXT);
    EXPECT_EQ(log.closeFromCallback, KORU_NOT_ALLOWED);
    EXPECT_EQ(log.nextFromCallback, KORU_NOT_ALLOWED);
    EXPECT_EQ(log.getFromCallback, KORU_OK);
    EXPECT_EQ(log.totalAmount, 4200);
    // Every event was handed out: the descriptor is quiet again once nothing waits.
    pollfd ready{koru_event_fd(k), POLLIN, 0};
    // With timeout 0 poll answers at once, and 0 means no descriptor is readable. One left
    // readable with nothing to fetch would make a till's loop spin.
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    koru_destroy(k);
}

TEST(CApiTest, OneControlPerProcessAndOnlyOnTheCreatingThread) {
    TempDir folder;
    folder.Write("koru.ini", "");
    koru_status why = KORU_OK;
    koru_t* k = koru_create(folder.Path().c_str(), &why);
    ASSERT_NE(k, nullptr) << koru_status_text(why);
    // Refused although the folder is the same and valid: what counts is that a control is alive.
    EXPECT_EQ(koru_create(folder.Path().c_str(), &why), nullptr);
    EXPECT_EQ(why, KORU_ALREADY_EXISTS);

    koru_status fromOther = KORU_OK;
    int32_t value = 0;
    // The result is read only after join, so the two threads do not race. It starts as KORU_OK and
    // must have been overwritten.
    std::thread other([&] { fromOther = koru_get_int(k, KORU_PROP_ACTIVE, &value); });
    other.join();
    EXPECT_EQ(fromOther, KORU_WRONG_THREAD);

    koru_destroy(k);
    k = koru_create(folder.Path().c_str(), &why);
    EXPECT_NE(k, nullptr) << "a control can be created again once the first is destroyed";
    koru_destroy(k);
}

TEST(CApiTest, RefusedCallGivesTheCodeAndQueuesOnError) {
    TempDir folder;
    folder.Write("koru.ini", "");
    koru_t* k = koru_create(folder.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    // Nothing was opened, and the refusal shows in three places that have to agree: the return
    // code, the last error property and one queued error event.
    EXPECT_EQ(koru_purchase(k, 100, "0001"), KORU_REFUSED);
    int32_t lastError = 0;
    EXPECT_EQ(koru_get_int(k, KORU_PROP_LAST_ERROR, &lastError), KORU_OK);
    EXPECT_EQ(lastError, KORU_ERR_NOT_OPEN);
    koru_event event{};
    ASSERT_EQ(koru_next_event(k, &event, 1000), KORU_OK);
    EXPECT_EQ(event.kind, KORU_EVENT_ERROR);
    EXPECT_EQ(event.last_error, KORU_ERR_NOT_OPEN);
    EXPECT_EQ(event.result, nullptr);
    EXPECT_STREQ(koru_error_text(lastError), ErrorCodeText(KORU_ERR_NOT_OPEN));
    // A second wait finds nothing: one refused call queues exactly one event.
    EXPECT_EQ(koru_next_event(k, &event, 50), KORU_TIMEOUT);
    // 256 is the first value that does not fit in a byte; cut to eight bits it would become 0.
    EXPECT_EQ(koru_transfer_v1(k, 256, nullptr, 100, 0, 0, nullptr, nullptr), KORU_INVALID_ARGUMENT);
    koru_destroy(k);
}

// A negative amount would reach the terminal as a number above 2^31; an administration
// code is two characters, 16 bits. Both are refused before the control sees them.
TEST(CApiTest, AmountsBelowZeroAndCodesBeyondSixteenBitsAreInvalidArguments) {
    TempDir folder;
    folder.Write("koru.ini", "[DEVICEATTRIBUTES]\nDisplayWidth=20\n");
    koru_t* k = koru_create(folder.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    // The calls run in the order written while the array is being filled, all of them before the
    // first check. One look at the queue afterwards thus covers the whole list. Cut to 16 bits,
    // 0x13132 would turn into the valid code 0x3132.
    const std::pair<const char*, koru_status> calls[] = {
        {"purchase", koru_purchase(k, -5, "0001")},
        {"return", koru_return(k, INT32_MIN, nullptr)},
        {"reversal", koru_reversal(k, -1, nullptr)},
        {"withdraw", koru_withdraw(k, -5, nullptr)},
        {"deposit", koru_deposit(k, -5, nullptr)},
        {"add_tips", koru_add_tips(k, -5, nullptr)},
        {"authorisation", koru_authorisation(k, -5, nullptr)},
        {"capture", koru_capture(k, -5, nullptr)},
        {"cashback total", koru_cashback(k, -5, 0, nullptr)},
        {"cashback purchase", koru_cashback(k, 10, -5, nullptr)},
        {"transfer_v1 top-up", koru_transfer_v1(k, '0', nullptr, 10, 0, -5, nullptr, nullptr)},
        {"transfer second", koru_transfer(k, "1", '0', 10, '0', -5, '0', 0, nullptr, nullptr)},
        {"administration 0x13132", koru_administration(k, 0x13132, nullptr)},
        {"administration -1", koru_administration(k, -1, nullptr)},
    };
    for (const auto& [name, status] : calls) EXPECT_EQ(status, KORU_INVALID_ARGUMENT) << name;
    koru_event event{};
    EXPECT_EQ(koru_next_event(k, &event, 50), KORU_TIMEOUT) << "no OnError: the control never saw the calls";
    // In range, the same calls reach the control, which refuses them: no session is open.
    EXPECT_EQ(koru_purchase(k, 0, nullptr), KORU_REFUSED);
    // KORU_REFUSED is the sign that the arguments passed the check: an amount of 0 is allowed, and
    // 0x3132 is the two characters "12".
    EXPECT_EQ(koru_administration(k, 0x3132, nullptr), KORU_REFUSED);
    koru_destroy(k);
}

// The terminal gets texts in Windows-1252: bytes that are not UTF-8, or a character with no
// form there, used to arrive as "??" with KORU_OK.
TEST(CApiTest, TextsThatAreNotUtf8OrHaveNoWindows1252FormAreInvalidArguments) {
    TempDir folder;
    folder.Write("koru.ini", "");
    koru_t* k = koru_create(folder.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    const std::pair<const char*, koru_status> texts[] = {
        {"\xff\xfe", KORU_INVALID_ARGUMENT},          // not UTF-8
        {"A\xC3", KORU_INVALID_ARGUMENT},              // cut in the middle of a character
        {"\xC5\x82", KORU_INVALID_ARGUMENT},           // U+0142, not in Windows-1252
        {"\xF0\x9F\x98\x80", KORU_INVALID_ARGUMENT},   // outside the basic plane
        {"\xE2\x82\xAC", KORU_OK},                    // the euro sign, 0x80 there
        {"\xC3\x85se", KORU_OK},                       // Aase with the ring
    };
    for (const auto& [text, expected] : texts) {
        EXPECT_EQ(koru_set_text(k, KORU_PROP_OPER_ID, text), expected) << text;
    }
    // The same check on texts passed as arguments. No session is open, so a text that got through
    // would give KORU_REFUSED and queue an error event, which the wait below would find.
    EXPECT_EQ(koru_purchase(k, 100, "\xff"), KORU_INVALID_ARGUMENT);
    EXPECT_EQ(koru_balance(k, "\xC5\x82"), KORU_INVALID_ARGUMENT);
    EXPECT_EQ(koru_send_data(k, "10\xff"), KORU_INVALID_ARGUMENT);
    EXPECT_EQ(koru_transfer(k, "1", '0', 10, '0', 0, '0', 0, "\xff", nullptr), KORU_INVALID_ARGUMENT);
    koru_event event{};
    EXPECT_EQ(koru_next_event(k, &event, 50), KORU_TIMEOUT) << "nothing reached the control";
    koru_destroy(k);
}

// The flag text picks the setter: with true only value is used, with false only number, and the
// other field is a filler.
struct PropertyCase {
    const char* what;
    koru_property property;
    bool text;
    int32_t number;
    const char* value;
    koru_status expected;
};

TEST(CApiTest, PropertySettersCheckTypeRangeAndAccess) {
    TempDir folder;
    folder.Write("koru.ini", "");
    koru_t* k = koru_create(folder.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    // Two kinds of refusal are told apart: KORU_INVALID_ARGUMENT for a wrong type, a read-only or
    // unknown property or a value of impossible size, KORU_REFUSED for a value turned down further
    // on. The router address has 16 characters, one more than the longest dotted form,
    // 255.255.255.255.
    const PropertyCase cases[] = {
        {"PrinterWidth in range", KORU_PROP_PRINTER_WIDTH, false, 42, nullptr, KORU_OK},
        {"PrinterWidth 100", KORU_PROP_PRINTER_WIDTH, false, 100, nullptr, KORU_REFUSED},
        // 65578 would reach the 16-bit setter as 42 if it were cut.
        {"PrinterWidth beyond 16 bits", KORU_PROP_PRINTER_WIDTH, false, 65578, nullptr, KORU_INVALID_ARGUMENT},
        {"a read-only number", KORU_PROP_ACTIVE, false, 1, nullptr, KORU_INVALID_ARGUMENT},
        {"a text as a number", KORU_PROP_VENDOR_INFO, false, 1, nullptr, KORU_INVALID_ARGUMENT},
        {"not a property", static_cast<koru_property>(62), false, 1, nullptr, KORU_INVALID_ARGUMENT},
        {"ExpiryDate of 3", KORU_PROP_EXPIRY_DATE, true, 0, "123", KORU_INVALID_ARGUMENT},
        {"ExpiryDate of 4", KORU_PROP_EXPIRY_DATE, true, 0, "1229", KORU_OK},
        {"router address of 16", KORU_PROP_MSG_ROUTER_IP_ADDRESS, true, 0, "1234567890123456", KORU_REFUSED},
        {"a read-only text", KORU_PROP_CARD_DATA, true, 0, "1", KORU_INVALID_ARGUMENT},
        {"a number as a text", KORU_PROP_PRINTER_WIDTH, true, 0, "42", KORU_INVALID_ARGUMENT},
    };
    for (const PropertyCase& c : cases) {
        const koru_status got =
            c.text ? koru_set_text(k, c.property, c.value) : koru_set_int(k, c.property, c.number);
        EXPECT_EQ(got, c.expected) << c.what << ": " << koru_status_text(got);
    }
    int32_t number = 0;
    EXPECT_EQ(koru_get_int(k, KORU_PROP_VERSION, &number), KORU_INVALID_ARGUMENT);
    // Members the control only declares still answer, with nothing.
    for (const koru_property property : {KORU_PROP_COMM_PORT, KORU_PROP_CARD_STATUS, KORU_PROP_SYSTEM_STATUS}) {
        // Set to -1 first, so the 0 checked below must have been written by the call.
        number = -1;
        EXPECT_EQ(koru_get_int(k, property, &number), KORU_OK) << property;
        EXPECT_EQ(number, 0) << property;
    }
    char* text = nullptr;
    // Even an empty text comes back as an allocated string and not as null, so it is freed like
    // any other.
    EXPECT_EQ(koru_get_text_alloc(k, KORU_PROP_PIN_KEYS, &text), KORU_OK);
    EXPECT_STREQ(text, "");
    koru_free(text);
    EXPECT_EQ(koru_set_int(k, KORU_PROP_DISABLE_LOMBA_DIALOG, 1), KORU_REFUSED);
    koru_destroy(k);
}

TEST(CApiTest, TextsAreUtf8BothWaysAndTheBufferTellsItsNeededSize) {
    TempDir folder;
    folder.Write("koru.ini", "");
    koru_t* k = koru_create(folder.Path().c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    // Six characters, seven bytes in UTF-8: the control counts characters.
    const char blue[] = "BL\xC3\x85-01";
    ASSERT_EQ(koru_set_text(k, KORU_PROP_VENDOR_INFO, blue), KORU_OK);
    char* text = nullptr;
    ASSERT_EQ(koru_get_text_alloc(k, KORU_PROP_VENDOR_INFO, &text), KORU_OK);
    EXPECT_STREQ(text, blue);
    koru_free(text);

    size_t needed = 0;
    // A null buffer of size 0 asks for the size alone. The answer counts the closing zero: seven
    // bytes of text make 8, the same as sizeof blue.
    EXPECT_EQ(koru_get_text(k, KORU_PROP_VENDOR_INFO, nullptr, 0, &needed), KORU_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, sizeof blue);
    // Filled with x so that the closing zero must come from the call.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(koru_get_text(k, KORU_PROP_VENDOR_INFO, small, sizeof small, &needed), KORU_BUFFER_TOO_SMALL);
    // Four bytes hold three of text and the zero. The cut falls inside the two-byte character and
    // leaves a lone C3, so a text that came with KORU_BUFFER_TOO_SMALL may not be valid UTF-8.
    EXPECT_STREQ(small, "BL\xC3");
    char fits[sizeof blue];
    EXPECT_EQ(koru_get_text(k, KORU_PROP_VENDOR_INFO, fits, sizeof fits, &needed), KORU_OK);
    EXPECT_STREQ(fits, blue);

    char version[128];
    // The needed size may be left out by passing null.
    ASSERT_EQ(koru_get_text(k, KORU_PROP_VERSION, version, sizeof version, nullptr), KORU_OK);
    EXPECT_EQ(std::string(version).rfind("KORU - Version 00.01.25", 0), 0u) << version;
    koru_destroy(k);
}

}  // namespace
