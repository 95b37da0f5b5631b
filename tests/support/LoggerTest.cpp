/*
 * Drives the process-wide Logger through Init, Trace, WriteLine and Shutdown, then compares what
 * reached the day's file and the debugger output with literal text. The fixture sets the fake
 * clock before each test, so file names and time stamps can be spelled out. Because one Logger
 * serves all the tests, TearDown shuts it down and starts it again at level 0. A test that reads
 * the file either relies on the lines having been flushed or calls Shutdown first.
 */
#include "support/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/FakeClock.h"
#include "common/TempDir.h"
#include "platform/DebugOutput.h"

namespace {

// Collects debugger output for as long as it lives. The sink keeps this object's address, and the
// destructor sets the sink to null instead of restoring an earlier one, so two captures must not
// overlap.
struct DebugCapture {
    DebugCapture() { platform::SetDebugOutputSink(&DebugCapture::Sink, this); }
    ~DebugCapture() { platform::SetDebugOutputSink(nullptr, nullptr); }
    static void Sink(const char* text, void* context) {
        auto* self = static_cast<DebugCapture*>(context);
        // Text may arrive on one thread while Text() copies it on another, so both take the mutex.
        std::lock_guard<std::mutex> lock(self->mutex);
        self->text += text;
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
    std::mutex mutex;
    std::string text;
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { clock.SetLocal(2026, 12, 22, 9, 5, 3, 7); }
    void TearDown() override {
        // The file is closed here, before the fixture's members are destroyed, as the temporary
        // folder is one of them.
        Logger::Instance().Shutdown();
        Logger::Instance().Init("", "", 0);
    }
    // The default date matches the clock set in SetUp; a test that moves the clock to another day
    // passes that day's date.
    std::string Log(const std::string& date = "20261222") { return dir.Read("koru_" + date + ".log"); }
    void Start(int level) { Logger::Instance().Init(dir.Path().c_str(), "koru_", level); }

    FakeClock clock;
    TempDir dir;
};

}  // namespace

TEST_F(LoggerTest, LineCarriesTimeStampColonAndLeadingSpace) {
    Start(1);
    Trace(1, "CKoruEventController::EventLoop() started %d", 5);
    // The text starts at offset 17: 12 characters of time stamp, 4 of separator, and one blank
    // that Trace puts before its text.
    EXPECT_EQ(Log(), "09:05:03.007  :  CKoruEventController::EventLoop() started 5\n");
}

TEST_F(LoggerTest, LevelTableDecidesWhatIsWritten) {
    // Lines of level 1 to 3 are written when their level is at most the trace level, but a level 4
    // line is written from trace level 1 on. At trace level 2 the row is therefore true, true,
    // false, true.
    struct Case {
        int traceLevel;
        bool written[4];  // levels 1..4
    } cases[] = {
        {1, {true, false, false, true}},
        {2, {true, true, false, true}},
        {3, {true, true, true, true}},
        {4, {true, true, true, true}},
        {7, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        Start(c.traceLevel);
        // The rounds use the same file name, so the text names both levels: "level-3-at-2" cannot
        // be mistaken for a line of another round.
        for (int level = 1; level <= 4; ++level) Trace(level, "level-%d-at-%d", level, c.traceLevel);
        Logger::Instance().Shutdown();
        std::string log = Log();
        for (int level = 1; level <= 4; ++level) {
            std::string text = "level-" + std::to_string(level) + "-at-" + std::to_string(c.traceLevel);
            EXPECT_EQ(log.find(text) != std::string::npos, c.written[level - 1])
                << "TraceLevel " << c.traceLevel << ", line level " << level;
        }
    }
}

TEST_F(LoggerTest, LevelZeroWritesNothingAndOpensNoFile) {
    DebugCapture debug;
    Start(0);
    // Level 4 passes at each trace level in the table above, so only trace level 0 can be what
    // stops it.
    Trace(4, "not even level four");
    EXPECT_FALSE(std::filesystem::exists(dir.File("koru_20261222.log")));
    EXPECT_EQ(debug.Text(), "");
}

TEST_F(LoggerTest, LongTextIsCutTo512Characters) {
    Start(1);
    std::string text(600, 'x');
    Trace(1, "%s", text.c_str());
    // The limit applies to the text alone: 88 of the 600 characters go, while the 17 in front and
    // the line end stay.
    EXPECT_EQ(Log(), "09:05:03.007  :  " + std::string(512, 'x') + "\n");
}

TEST_F(LoggerTest, DetailLinesAtLevelThreeWaitForTheNextErrorLineToBeFlushed) {
    Start(3);
    Trace(3, "detail");
    // The log is read while the logger has it open, so only flushed lines can be seen. A Shutdown
    // before this read would defeat the check.
    EXPECT_EQ(Log().find("detail"), std::string::npos);
    Trace(1, "error");
    EXPECT_NE(Log().find("detail"), std::string::npos);
    EXPECT_NE(Log().find("error"), std::string::npos);

    // Init runs again without a Shutdown and changes the level at once. At trace levels 4 and 2 a
    // line is readable straight away, unlike the detail line at 3.
    Start(4);
    Trace(3, "flushed at four");
    EXPECT_NE(Log().find("flushed at four"), std::string::npos);
    Start(2);
    Trace(2, "flushed at two");
    EXPECT_NE(Log().find("flushed at two"), std::string::npos);
}

TEST_F(LoggerTest, FirstLineOfANewDayOpensTheNewDaysFile) {
    Start(4);
    clock.SetLocal(2026, 12, 22, 23, 59, 59, 990);
    Trace(1, "last of the day");
    // Midnight passes without a new Init, so the Trace call itself has to notice the date and
    // change files.
    clock.SetLocal(2026, 12, 23, 0, 0, 0, 10);
    Trace(1, "first of the next");
    EXPECT_EQ(Log("20261222"), "23:59:59.990  :  last of the day\n");
    EXPECT_EQ(Log("20261223"), "00:00:00.010  :  first of the next\n");
}

TEST_F(LoggerTest, UnopenableNewDayFileKeepsTheProcessAndRetriesNextDay) {
    DebugCapture debug;
    TempDir logs;
    std::string folder = logs.File("logs");
    std::filesystem::create_directory(folder);
    Logger::Instance().Init(folder.c_str(), "koru_", 1);
    Trace(1, "day one");
    // The file opened on day one loses its folder, so opening the file of day two must fail.
    std::filesystem::remove_all(folder);

    clock.SetLocal(2026, 12, 23, 8, 0, 0, 0);
    Trace(1, "day two, no file");
    EXPECT_NE(debug.Text().find("day two, no file"), std::string::npos);

    std::filesystem::create_directory(folder);
    // The date moves on together with the folder's return, so this shows a retry at the change of
    // day, not one within the same day.
    clock.SetLocal(2026, 12, 24, 8, 0, 0, 0);
    Trace(1, "day three");
    EXPECT_EQ(logs.Read("logs/koru_20261224.log"), "08:00:00.000  :  day three\n");
}

TEST_F(LoggerTest, UnopenableFileAtInitTracesToTheDebuggerOutputOnly) {
    DebugCapture debug;
    std::string missing = dir.File("no/such/folder");
    Logger::Instance().Init(missing.c_str(), "koru_", 1);
    EXPECT_FALSE(Logger::Instance().HasFile());
    EXPECT_NE(debug.Text().find(" Logger: unable to open LogFile : " + missing + "/koru_20261222.log\n"),
              std::string::npos);
}

TEST_F(LoggerTest, MissingPrefixKeepsTheOldLevel) {
    Start(2);
    testing::internal::CaptureStdout();
    Logger::Instance().Init(dir.Path().c_str(), nullptr, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Missing fnPrefix parameter\n");
    // The refused Init leaves level 2 in force, yet the file that Start opened is no longer open.
    EXPECT_EQ(Logger::Instance().TraceLevel(), 2);
    EXPECT_FALSE(Logger::Instance().HasFile());
}

TEST_F(LoggerTest, WriteLineIsUnfilteredWhileAFileIsOpen) {
    Start(1);
    Logger::Instance().WriteLine("validation fault", false);
    Logger::Instance().Shutdown();
    // WriteLine takes no level and adds no blank of its own, so one blank follows the colon where
    // Trace gives two.
    EXPECT_EQ(Log(), "09:05:03.007  : validation fault\n");
}

TEST_F(LoggerTest, TwoThreadsNeverInterleaveWithinALine) {
    Start(3);
    auto writer = [](char letter) {
        // Each thread writes a single letter, so a mixed line shows up as a body that is neither
        // all a nor all b. 300 characters stay below the cut at 512.
        std::string text(300, letter);
        for (int i = 0; i < 300; ++i) Trace(3, "%s", text.c_str());
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    // At trace level 3 the last lines may still be buffered, so the file is closed before it is
    // read.
    Logger::Instance().Shutdown();
    std::string log = Log();
    std::size_t lines = 0;
    std::size_t begin = 0;
    while (begin < log.size()) {
        std::size_t end = log.find('\n', begin);
        // This must stop the test: with npos, end + 1 would wrap to 0 and the loop would start
        // over without end.
        ASSERT_NE(end, std::string::npos);
        std::string line = log.substr(begin, end - begin);
        ASSERT_EQ(line.size(), 17u + 300u);
        std::string body = line.substr(17);
        EXPECT_TRUE(body == std::string(300, 'a') || body == std::string(300, 'b'));
        ++lines;
        begin = end + 1;
    }
    EXPECT_EQ(lines, 600u);
}

TEST_F(LoggerTest, EveryPathOutHidesCardNumbersByTheDigitRule) {
    Start(4);
    DebugCapture debug;
    const std::string pan = "3718460927539166";
    const std::string shown = "371846******9166";
    Trace(2, "display text KORT %s", pan.c_str());
    Logger::Instance().Trace(3, "receipt %s", pan.c_str());
    Logger::Instance().WriteLine(("validation fault " + pan).c_str(), false);
    // The number starts at offset 1101, so masking has to reach far into a long line, and
    // WriteLine must not cut at 512 as Trace does.
    const std::string longText = std::string(1100, 'x') + " " + pan;
    Logger::Instance().WriteLine(longText.c_str(), false);
    Logger::DebugOutput(("comm thread " + pan + "\n").c_str());
    Logger::Instance().Shutdown();
    for (const std::string& text : {Log(), debug.Text()}) {
        EXPECT_EQ(text.find(pan), std::string::npos) << text;
        // These are the six middle digits, which must not survive even if the number were broken
        // up.
        EXPECT_EQ(text.find("092753"), std::string::npos) << text;
    }
    EXPECT_NE(Log().find(" display text KORT " + shown + "\n"), std::string::npos);
    EXPECT_NE(Log().find(" receipt " + shown + "\n"), std::string::npos);
    EXPECT_NE(Log().find(": validation fault " + shown + "\n"), std::string::npos);
    EXPECT_NE(Log().find(std::string(1100, 'x') + " " + shown + "\n"), std::string::npos);
    EXPECT_NE(debug.Text().find("comm thread " + shown + "\n"), std::string::npos);
}

TEST_F(LoggerTest, ALineMaskedByItsLayoutIsWrittenAsGiven) {
    Start(2);
    DebugCapture debug;
    // A time stamp of known layout that happens to pass the Luhn check.
    Logger::Instance().TraceMasked(2, "frame %s", "D 003************9166;20261222101507;");
    // Text that is already masked still goes through the level filter: 3 is above the trace level
    // of 2.
    Logger::Instance().TraceMasked(3, "dropped by the level %s", "x");
    Logger::Instance().Shutdown();
    EXPECT_EQ(Log(), "09:05:03.007  :  frame D 003************9166;20261222101507;\n");
    EXPECT_EQ(debug.Text(), " frame D 003************9166;20261222101507;\n");
}

TEST_F(LoggerTest, APrefixThatWouldLeaveTheLogFolderIsRefusedAndTheDefaultUsed) {
    const char* prefixes[] = {"../elsewhere/evil", "sub/koru_", "sub\\koru_", "..koru", "c:koru", "koru..", "/tmp/koru"};
    for (const char* prefix : prefixes) {
        // A capture for each round ties the message to its own prefix, and the last one is gone
        // before the capture after the loop is made.
        DebugCapture debug;
        Logger::Instance().Init(dir.Path().c_str(), prefix, 1);
        ASSERT_TRUE(Logger::Instance().HasFile()) << prefix;
        Logger::Instance().Shutdown();
        EXPECT_NE(debug.Text().find(std::string(" Logger: LogFilePrefix ") + prefix +
                                    " refused, it would leave the log folder: the default prefix is used\n"),
                  std::string::npos)
            << prefix;
        EXPECT_NE(dir.Read("20261222.log").find("LogFilePrefix"), std::string::npos) << prefix;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/../elsewhere"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("sub")));
    // An ordinary prefix is taken as it is, with no line about it.
    DebugCapture debug;
    Start(1);
    EXPECT_TRUE(Logger::Instance().HasFile());
    EXPECT_EQ(debug.Text().find("LogFilePrefix"), std::string::npos);
}

TEST_F(LoggerTest, ALinkPlantedAtTheLogFileIsNotFollowedAndTheReasonIsTraced) {
    // The link's target exists and can be written, so a logger that followed the link would open
    // it and change "kept".
    dir.Write("elsewhere", "kept");
    ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), dir.File("koru_20261222.log").c_str()), 0);
    DebugCapture debug;
    Start(1);
    EXPECT_FALSE(Logger::Instance().HasFile());
    Trace(1, "a line for nobody's file");
    const std::string name = dir.File("koru_20261222.log");
    EXPECT_NE(debug.Text().find(" Logger: unable to open LogFile : " + name + "\n"), std::string::npos);
    EXPECT_NE(debug.Text().find(" Logger: LogFile " + name + ": a symbolic link, not followed\n"), std::string::npos);
    EXPECT_EQ(dir.Read("elsewhere"), "kept");
}

TEST_F(LoggerTest, ALogFolderEveryoneMayWriteGivesAWarningLine) {
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    Start(1);
    Logger::Instance().Shutdown();
    EXPECT_NE(Log().find(" Logger: WARNING: folder " + dir.Path() +
                         " is writable by every user, so others may change the trace log\n"),
              std::string::npos)
        << Log();
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0700), 0);
    Start(1);
    Logger::Instance().Shutdown();
    // The first and last WARNING are at the same place, so the second start, with the folder
    // closed to others, added none.
    EXPECT_EQ(Log().find("WARNING"), Log().rfind("WARNING"));
}

namespace {

struct SinkLines {
    std::vector<std::pair<int, std::string>> lines;
};

void KeepSinkLine(int level, const char* line, void* user) {
    // The line is copied into a string here, so the pointer need not stay valid after the call.
    static_cast<SinkLines*>(user)->lines.emplace_back(level, line);
}

}  // namespace

// The sink gets what the file gets, masked the same, with the line's level and without the
// time stamp and its separating blank; lines the level drops reach it no more than the file.
TEST_F(LoggerTest, TheSinkGetsEveryWrittenLineWithItsLevel) {
    SinkLines sink;
    // Set before Start, which shows that Init leaves the sink in place.
    Logger::Instance().SetSink(KeepSinkLine, &sink);
    Start(2);
    Trace(1, "card %s", "4111111111111111");
    Trace(3, "a detail the level drops");
    Trace(2, "done");
    // The logger holds the address of a local variable, and TearDown does not remove sinks, so it
    // must be taken out here.
    Logger::Instance().SetSink(nullptr, nullptr);
    Trace(1, "after the sink went");
    const std::vector<std::pair<int, std::string>> expected = {{1, "card 411111******1111"}, {2, "done"}};
    EXPECT_EQ(sink.lines, expected);
    EXPECT_NE(Log().find(" card 411111******1111\n"), std::string::npos) << Log();
}
