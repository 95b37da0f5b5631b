// The koru command as a till: a session of several commands read from standard input,
// arguments passed through to the control as they are, errors that explain themselves,
// card data masked. Each case runs the built program against the simulators.
#include "common/KoruProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "common/E2eSettings.h"
#include "common/FlatJson.h"
#include "common/TempDir.h"
#include "sim/HostSimulator.h"
#include "sim/Scenario.h"
#include "sim/TerminalSimulator.h"

namespace {

constexpr int RUN_LIMIT_MS = 30000;

// An approved purchase; a send data message with the iCode 17 is answered with B2B data
// and, a moment later, an unsolicited display text.
const char kSessionScenario[] =
    "on a\n"
    "send D 000\n"
    "on Q\n"
    "send A00 SETT INN KORT\n"
    "host 030 0200{amount}\n"
    "send I1420000000\n"
    "send D 003************1234;{time};1;{session};{stan};1234;{amount};;\n"
    "on I17\n"
    "send I17FIRST\n"
    "delay 200\n"
    "send A00 ETTERPAA\n";

// The terminal, the host and a koru.ini pointing at them, for one run of koru.
class Rig {
public:
    // Failures are recorded in m_ok, because gtest's fatal assertions need a function that returns
    // void and can't stand in a constructor. Once a step has failed, the && chain skips the parse
    // and start that would follow. Tests assert Ok() before they call Run.
    Rig(sim::TerminalLink link, const std::string& scenario) {
        m_ok = m_host.Start();
        sim::TerminalOptions options;
        options.link = link;
        std::string error;
        m_ok = m_ok && sim::Scenario::Parse(scenario, options.scenario, error);
        options.haveScenario = true;
        // The simulator is made here and not in an initializer list, as its options are complete
        // only now; they are moved in and not used again. It is created even after a failed step,
        // so that the calls through m_terminal below have an object.
        m_terminal = std::make_unique<sim::TerminalSimulator>(std::move(options));
        m_ok = m_ok && m_terminal->Start();
        // Has to come after both starts: the pseudo-terminal's path or router port and the host
        // port are asked of the running simulators.
        std::string ini = "[KORU]\nLogFilePath=" + m_folder.Path() + "\nLogFilePrefix=koru\nTraceLevel=4\n";
        if (link == sim::TerminalLink::Serial) {
            ini += "[PORTS]\nCOM1=" + m_terminal->SlavePath() + "\n[TERMINAL]\nComPort=1\n";
        } else {
            ini += "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" + std::to_string(m_terminal->Port()) + "\n";
        }
        ini += "[DEVICEATTRIBUTES]\nPrinterWidth=40\nDisplayWidth=20\n[HOST]\nHostIpAddress=127.0.0.1\nHostPort=" +
               std::to_string(m_host.Port()) + "\n";
        m_folder.Write("koru.ini", ini);
    }
    // The tests call Stop themselves before they read what the terminal got, so this is often the
    // second call, and the simulators' own Stop has to bear that.
    ~Rig() { Stop(); }

    bool Ok() const { return m_ok; }
    const TempDir& Folder() const { return m_folder; }
    sim::TerminalSimulator& Terminal() { return *m_terminal; }

    // koru -C <folder> <options...>, with `input` as its standard input.
    KoruProcessResult Run(const std::vector<std::string>& options, const std::string& input = "") {
        std::vector<std::string> args = {"-C", m_folder.Path()};
        args.insert(args.end(), options.begin(), options.end());
        std::string inputPath;
        if (!input.empty()) {
            m_folder.Write("input.txt", input);
            inputPath = m_folder.File("input.txt");
        }
        return RunKoruProcess(KORU_PROGRAM, args, RUN_LIMIT_MS, "", inputPath);
    }
    void Stop() {
        if (m_terminal) m_terminal->Stop();
        m_host.Stop();
    }
    std::size_t TerminalReceived(const std::string& prefix) const {
        std::size_t count = 0;
        // rfind with position 0 can only match at the start, so this counts messages by prefix.
        // The tests count after Stop, when the terminal takes no more messages.
        for (const std::string& message : m_terminal->Received()) count += message.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    std::string FirstReceived(const std::string& prefix) const {
        for (const std::string& message : m_terminal->Received()) {
            if (message.rfind(prefix, 0) == 0) return message;
        }
        return "";
    }

private:
    bool m_ok = false;
    TempDir m_folder;
    sim::HostSimulator m_host;
    std::unique_ptr<sim::TerminalSimulator> m_terminal;
};

std::vector<FlatJson> JsonLines(const KoruProcessResult& run) {
    std::vector<FlatJson> lines;
    for (const std::string& text : run.OutLines()) {
        FlatJson line;
        // EXPECT and not ASSERT, since a function that returns a value can't use the fatal form. A
        // line that doesn't parse still takes its place in the list, and the test goes on with the
        // failure recorded.
        EXPECT_TRUE(FlatJson::Parse(text, line)) << "not a JSON object: " << text;
        lines.push_back(line);
    }
    return lines;
}

// The lines of one step, as "call:Purchase", "event:OnLocalMode" or "end:result".
std::vector<std::string> StepLines(const std::vector<FlatJson>& lines, int step) {
    std::vector<std::string> found;
    for (const FlatJson& line : lines) {
        // A line without a step reads as 0, and steps are numbered from 1, so lines of the open
        // and close phases are left out.
        if (line.Number("step", 0) != step) continue;
        // The entries keep the order of the printed lines, so a comparison checks sequence as well
        // as content: a purchase that went well gives call:Purchase, event:OnDisplayText,
        // event:OnLocalMode, end:result.
        if (line.Has("call")) found.push_back("call:" + line.Text("call"));
        if (line.Has("event")) found.push_back("event:" + line.Text("event"));
        if (line.Has("end")) found.push_back("end:" + line.Text("end"));
    }
    return found;
}

FlatJson Find(const std::vector<FlatJson>& lines, int step, const std::string& event) {
    for (const FlatJson& line : lines) {
        if (line.Number("step", 0) == step && line.Text("event") == event) return line;
    }
    return {};
}

// Every case starts simulators: their threads and descriptors must be gone afterwards.
class KoruSessionProgramTest : public SimulatorCountsTest<> {};

// The base already brings in a gtest fixture, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class KoruSessionTest : public KoruSessionProgramTest, public ::testing::WithParamInterface<sim::TerminalLink> {};

TEST_P(KoruSessionTest, TwoPurchasesASleepWithAnEventAndABadLineInOneSession) {
    Rig rig(GetParam(), kSessionScenario);
    ASSERT_TRUE(rig.Ok());
    // The step number is the input line's number, comments and blank lines included, so the second
    // purchase is step 7 and not step 2.
    const std::string input =
        "purchase 1250 --oper AB\n"   // 1
        "# a comment\n"               // 2
        "\n"                          // 3
        "send-data 17HELLO\n"         // 4
        "sleep 2000\n"                // 5
        "bogus 1\n"                   // 6
        "purchase 200\n"              // 7
        "close\n"                     // 8
        "purchase 300\n";             // 9: after the close, never run
    const KoruProcessResult run = rig.Run({"--json", "session"}, input);
    rig.Stop();
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut) << run.out;
    EXPECT_EQ(run.exitStatus, 2) << "a line was not understood\n" << run.out << run.err;
    EXPECT_NE(run.err.find("koru: line 6: unknown command 'bogus'; skipped\n"), std::string::npos) << run.err;

    const std::vector<FlatJson> lines = JsonLines(run);
    ASSERT_FALSE(lines.empty());
    for (const FlatJson& line : lines) {
        EXPECT_EQ(line.Text("phase") == "command", line.Has("step")) << "only the command phase has steps";
    }
    EXPECT_EQ(StepLines(lines, 1), (std::vector<std::string>{"call:Purchase", "event:OnDisplayText",
                                                             "event:OnLocalMode", "end:result"}));
    EXPECT_EQ(StepLines(lines, 4), (std::vector<std::string>{"call:SendData", "event:OnRcvB2B", "end:result"}))
        << "send data ends at its first answer";
    EXPECT_EQ(StepLines(lines, 5), (std::vector<std::string>{"event:OnDisplayText"})) << run.out;
    EXPECT_EQ(Find(lines, 5, "OnDisplayText").Text("DisplayText"), "ETTERPAA");
    EXPECT_EQ(StepLines(lines, 7), (std::vector<std::string>{"call:Purchase", "event:OnDisplayText",
                                                             "event:OnLocalMode", "end:result"}));
    EXPECT_TRUE(StepLines(lines, 9).empty());
    EXPECT_EQ(Find(lines, 1, "OnLocalMode").Number("TotalAmount"), 1250);
    EXPECT_EQ(Find(lines, 7, "OnLocalMode").Number("TotalAmount"), 200);
    EXPECT_EQ(rig.TerminalReceived("Q"), 2u);
    EXPECT_EQ(rig.TerminalReceived("a"), 1u) << "one open for the whole session";
    const FlatJson& done = lines.back();
    EXPECT_EQ(done.Text("event"), "Done");
    EXPECT_EQ(done.Number("exit"), 2);
    EXPECT_EQ(done.Number("Active"), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, KoruSessionTest,
                         ::testing::Values(sim::TerminalLink::Serial, sim::TerminalLink::Router),
                         [](const ::testing::TestParamInfo<sim::TerminalLink>& info) {
                             return std::string(info.param == sim::TerminalLink::Serial ? "Serial" : "Router");
                         });

TEST_F(KoruSessionProgramTest, DoneExitIsTheWorstCommandAndALateOutcomeKeepsItsStep) {
    // The purchase's result comes 2.5 s late: the 1 s time-out ends its step, the session
    // goes on, and the result that arrives during the sleep is printed with step 1.
    const std::string scenario =
        "on a\nsend D 000\n"
        "on Q\nsend A00 VENT\ndelay 2500\n"
        "send D 003************1234;{time};1;{session};{stan};1234;{amount};;\n";
    Rig rig(sim::TerminalLink::Router, scenario);
    ASSERT_TRUE(rig.Ok());
    // The purchase times out at about 1 s and the sleep then lasts until about 4 s, so a result
    // sent at about 2.5 s falls inside the sleep with some 1.5 s to spare. Changing one of the
    // three times means checking the other two.
    const KoruProcessResult run =
        rig.Run({"--json", "--timeout", "1", "session"},
                "purchase 100\nsleep 3000\ntransfer 12345 48 0 48 0 48 0\n");
    rig.Stop();
    ASSERT_FALSE(run.timedOut);
    // A refusal alone exits with 1, as the argument cases below show, so the 3 of the time-out has
    // to win although the refused transfer comes last.
    EXPECT_EQ(run.exitStatus, 3) << run.out << run.err;
    const std::vector<FlatJson> lines = JsonLines(run);
    EXPECT_EQ(StepLines(lines, 1), (std::vector<std::string>{"call:Purchase", "event:OnDisplayText", "end:timeout",
                                                             "event:OnLocalMode"}))
        << run.out;
    // The late result came during step 2 but is filed under the purchase that caused it, so the
    // sleep shows nothing.
    EXPECT_TRUE(StepLines(lines, 2).empty()) << run.out;
    EXPECT_EQ(StepLines(lines, 3), (std::vector<std::string>{"call:TransferAmount_V2", "end:refused"}));
    EXPECT_NE(run.err.find("no result from the terminal within 1 s; going on with the next line"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("outcome unknown: check the terminal's last receipt before you try again"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(lines.back().Number("exit"), 3);
}

TEST_F(KoruSessionProgramTest, ReadableSessionShowsEachStepAndItsEnd) {
    // The shared scenario has no answer to S, the message the balance command sends, so one is
    // added for this run.
    Rig rig(sim::TerminalLink::Router, std::string(kSessionScenario) + "on S\nsend D 000\n");
    ASSERT_TRUE(rig.Ok());
    // The pair of quotes is read by koru's own line splitting, as no shell is involved: it gives
    // an empty operator id, not a missing one.
    const KoruProcessResult run = rig.Run({"session"}, "purchase 1250\nbalance --oper ''\n");
    rig.Stop();
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("step     1: purchase 1250\ncall     Purchase: accepted\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("end      step 1: result\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("step     2: balance --oper ''\n"
                           "warning  operator id empty: the control sends four spaces\n"
                           "call     Balance: accepted\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(rig.FirstReceived("S").find("    15"), std::string::npos) << "four spaces as the operator id: "
                                                                    << rig.FirstReceived("S");
}

// Values a till can pass: the control's answer shows as it is, with the readable warning.
TEST_F(KoruSessionProgramTest, ArgumentsGoThroughToTheControlAsATillPassesThem) {
    // One command with the exit status, call line, terminal message and warning expected of it. A
    // lastError of 0 still means a refused call, one for which no error text is asked, so accepted
    // calls need the separate mark -1.
    struct Case {
        std::vector<std::string> command;
        int exit;
        long long retVal;
        long long hresult;
        long long lastError;       // on the refused call line; -1: the call was accepted
        std::string received;      // the start of the message the terminal got, "" for none
        std::string warning;       // in the readable form, "" for none
    };
    // The transfers with a bad OPERID are refused with 0x80070057, E_INVALIDARG. The cast to
    // signed 32 bits makes it -2147024809, the form the JSON line has to show; without it the
    // value would be 2147942487 and not match. 0x64 is 100 in hexadecimal and is accepted as an
    // amount. The last transfer has 41 characters of DATA, one over the 40 that the warning names.
    const std::vector<Case> cases = {
        {{"purchase", "100", "--oper", "ABCDEFG"}, 0, 1, 0, -1, "Q", "the control sends the first 4"},
        {{"purchase", "-1"}, 1, 0, 1, 7030, "", "AMOUNT is below 0"},
        {{"purchase", "0x64"}, 0, 1, 0, -1, "Q", ""},
        {{"transfer", "12345", "48", "100", "48", "0", "48", "0"}, 1, 0, static_cast<std::int32_t>(0x80070057), 0, "",
         "OPERID has 5 characters"},
        {{"transfer", "", "48", "100", "48", "0", "48", "0"}, 1, 0, static_cast<std::int32_t>(0x80070057), 0, "",
         "OPERID has 0 characters"},
        {{"transfer", "1", "256", "100", "48", "0", "48", "0"}, 1, 0, 1, 3001, "", "TYPE1 is outside 0 to 255"},
        {{"transfer", "1", "-1", "100", "48", "0", "48", "0"}, 1, 0, 1, 3001, "", "TYPE1 is outside 0 to 255"},
        {{"transfer", "1", "48", "100", "48", "0", "48", "0", std::string(41, 'd')}, 0, 1, 0, -1, "Q",
         "DATA longer than 40 characters"},
        {{"send-data", "I"}, 1, 0, 1, 0, "", "TEXT has 1 characters"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& word : c.command) shown += word + " ";
        SCOPED_TRACE(shown);
        for (const bool json : {true, false}) {
            // Each run gets a new rig, so the counts of received messages start at zero and the
            // readable and JSON runs can't add to each other's.
            Rig rig(sim::TerminalLink::Router, kSessionScenario);
            ASSERT_TRUE(rig.Ok());
            std::vector<std::string> options;
            if (json) options.push_back("--json");
            options.insert(options.end(), c.command.begin(), c.command.end());
            const KoruProcessResult run = rig.Run(options);
            rig.Stop();
            EXPECT_EQ(run.exitStatus, c.exit) << run.out << run.err;
            if (!json) {
                EXPECT_EQ(run.out.find("warning  ") != std::string::npos, !c.warning.empty()) << run.out;
                if (!c.warning.empty()) {
                    EXPECT_NE(run.out.find(c.warning), std::string::npos) << run.out;
                }
                if (c.lastError >= 0) {
                    EXPECT_NE(run.out.find(": refused (RetVal 0, HRESULT "), std::string::npos) << run.out;
                }
                continue;
            }
            // With --json, standard output is kept for JSON objects, so the warning is looked for
            // on standard error.
            EXPECT_EQ(run.err.find("warning") != std::string::npos, !c.warning.empty()) << run.err;
            const std::vector<FlatJson> lines = JsonLines(run);
            FlatJson call;
            // The open and close phases report calls as well; the filter leaves only the command's
            // own.
            for (const FlatJson& line : lines) {
                if (line.Text("phase") == "command" && line.Has("call")) call = line;
            }
            EXPECT_EQ(call.Number("RetVal"), c.retVal) << run.out;
            EXPECT_EQ(call.Number("HRESULT"), c.hresult) << run.out;
            EXPECT_EQ(call.Has("LastError"), c.lastError >= 0) << run.out;
            if (c.lastError >= 0) {
                EXPECT_EQ(call.Number("LastError"), c.lastError) << run.out;
            }
            if (c.lastError > 0) {
                EXPECT_FALSE(call.Text("LastErrorText").empty()) << run.out;
            }
            // A refused call must not have reached the terminal, neither as a transaction (Q) nor
            // as send data (I).
            if (c.received.empty()) {
                EXPECT_EQ(rig.TerminalReceived("Q") + rig.TerminalReceived("I"), 0u);
            } else {
                EXPECT_EQ(rig.TerminalReceived(c.received), 1u);
            }
            // Only the --oper case is a purchase of more than two words. Its ABCDEFG has to arrive
            // cut to four: ABCD is found and ABCDE is not.
            if (c.command[0] == "purchase" && c.command.size() > 2) {
                EXPECT_NE(rig.FirstReceived("Q").find("ABCD"), std::string::npos);
                EXPECT_EQ(rig.FirstReceived("Q").find("ABCDE"), std::string::npos);
            }
            // Only the transfer with DATA has nine words: the command, seven arguments and the
            // text. Searching for three d's shows that the 41 were left out as a whole and not cut
            // to 40.
            if (c.command.size() == 9) {
                EXPECT_EQ(rig.FirstReceived("Q").find("ddd"), std::string::npos) << "DATA of 41 is left out";
            }
        }
    }
}

TEST_F(KoruSessionProgramTest, SendDataEndsAtTheTerminalsFirstAnswer) {
    Rig rig(sim::TerminalLink::Serial, kSessionScenario);
    ASSERT_TRUE(rig.Ok());
    // The scenario answers I17 but sends no local mode message for it. A koru that waited for one
    // would run into the 10 s time-out and not exit with 0.
    const KoruProcessResult run = rig.Run({"--json", "--timeout", "10", "send-data", "17HELLO"});
    rig.Stop();
    EXPECT_EQ(run.exitStatus, 0) << "no waiting for a local mode message that never comes\n" << run.out << run.err;
    std::vector<std::string> events;
    for (const FlatJson& line : JsonLines(run)) {
        if (line.Text("phase") == "command" && line.Has("event")) events.push_back(line.Text("event"));
    }
    // The scenario's ETTERPAA follows 200 ms after the answer, but the command is over by then, so
    // it is no event of this phase.
    EXPECT_EQ(events, (std::vector<std::string>{"OnRcvB2B"})) << run.out;
}

TEST_F(KoruSessionProgramTest, ReadableTextsEscapeControlCharactersAndMaskCardNumbers) {
    // 0x81 has no letter in Windows-1252: it reaches the till as the C1 control U+0081.
    const std::string scenario =
        "on a\nsend D 000\n"
        "on Q\nsend A00 A\\x1bB\\x81C 4111111111111111\n"
        "send B0 0KORT 4111111111111111{FS}BELOP 100\n"
        "send D 0034111111111111111;{time};1;{session};{stan};1234;{amount};;\n";
    for (const bool show : {false, true}) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(show ? "shown" : "masked") + (json ? ", json" : ", readable"));
            Rig rig(sim::TerminalLink::Router, scenario);
            ASSERT_TRUE(rig.Ok());
            std::vector<std::string> options;
            if (json) options.push_back("--json");
            if (show) options.push_back("--show-card-data");
            options.insert(options.end(), {"purchase", "100"});
            const KoruProcessResult run = rig.Run(options);
            rig.Stop();
            EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
            EXPECT_EQ(run.out.find("4111111111111111") != std::string::npos, show) << run.out;
            // The number is a 4 and fifteen 1s. Masked, 411111******1111 has at most five 1s in a
            // row, so nine together mean that hidden digits came through, even if the number was
            // not printed whole.
            if (!show) {
                EXPECT_EQ(run.out.find("111111111"), std::string::npos) << run.out;
            }
            // Control characters must come out as their hex code in angle brackets; printed raw,
            // an escape character could steer the console that shows the text.
            if (!json) {
                EXPECT_NE(run.out.find(show ? "display  A<1B>B<81>C 4111111111111111\n"
                                            : "display  A<1B>B<81>C 411111******1111\n"),
                          std::string::npos)
                    << run.out;
                // The FS between the two receipt lines becomes a line break, and the second line
                // is indented by nine spaces to stand under the first, which follows the nine
                // characters of the receipt label.
                EXPECT_NE(run.out.find(show ? "receipt  KORT 4111111111111111\n         BELOP 100\n"
                                            : "receipt  KORT 411111******1111\n         BELOP 100\n"),
                          std::string::npos)
                    << run.out;
            }
        }
    }
}

TEST_F(KoruSessionProgramTest, AnUnopenablePortShowsTheDeviceAndTheReasonAndLogsInTheWorkingFolder) {
    TempDir folder;
    const std::string device = folder.File("no-such-tty");
    // No LogFilePath: the log goes to the working folder, which -C makes the test's folder.
    folder.Write("koru.ini", "[KORU]\nLogFilePrefix=koru\nTraceLevel=1\n[PORTS]\nCOM1=" + device +
                                 "\n[TERMINAL]\nComPort=1\n[DEVICEATTRIBUTES]\nDisplayWidth=20\n");
    const KoruProcessResult run = RunKoruProcess(KORU_PROGRAM, {"-C", folder.Path(), "open"}, RUN_LIMIT_MS);
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    const std::string reason = "CreateFileA() cannot open COM1 = " + device + ": No such file or directory";
    EXPECT_NE(run.out.find("error 2000: the serial port could not be opened (check ComPort"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("note     " + reason + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("display  00002003 Create file COM1 failed\n"), std::string::npos)
        << "the control's own text stays" << run.out;
    std::string log;
    // The log is found by its extension, as its full name isn't fixed here. Had it been written to
    // another folder, the text would stay empty and the search below would fail.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (entry.path().extension() == ".log") log = folder.Read(entry.path().filename().string());
    }
    EXPECT_NE(log.find(reason), std::string::npos) << "the trace at level 1 has the device and the reason:\n" << log;
}

TEST_F(KoruSessionProgramTest, AMissingSettingsFileIsNamedBeforeTheStartAndByTheControl) {
    TempDir folder;
    ::setenv("KORU_DEBUG_OUTPUT", "1", 1);
    // The debug variable is set in the test's own environment, which the child inherits, and is
    // removed after the two runs so that later tests in this process don't run with it.
    const KoruProcessResult version = RunKoruProcess(KORU_PROGRAM, {"-C", folder.Path(), "--version"}, RUN_LIMIT_MS);
    // A missing COM port exits at once; a present one is cut short by the time-out.
    const KoruProcessResult open =
        RunKoruProcess(KORU_PROGRAM, {"-C", folder.Path(), "--json", "--timeout", "1", "open"}, RUN_LIMIT_MS);
    ::unsetenv("KORU_DEBUG_OUTPUT");
    EXPECT_NE(version.err.find("settings file ./koru.ini not found: defaults in use\n"), std::string::npos)
        << version.err;
    const std::string warning =
        "koru: no koru.ini in " + folder.Path() + ": the terminal is looked for on COM1 = /dev/ttyS0\n";
    // Position 0 means that standard error starts with this warning and the control's own message
    // can only follow. The exit status isn't checked, as it depends on whether the machine has
    // that port.
    EXPECT_EQ(open.err.find(warning), 0u) << "the warning comes first\n" << open.err;
    EXPECT_NE(open.err.find("settings file ./koru.ini not found: defaults in use\n"), std::string::npos) << open.err;
}

TEST_F(KoruSessionProgramTest, VersionGivesTheProjectsAndTheControlsVersion) {
    const KoruProcessResult run = RunKoruProcess(KORU_PROGRAM, {"--version"}, RUN_LIMIT_MS);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.find(std::string("koru ") + KORU_PROJECT_VERSION + "\ncontrol KORU - Version 00.01.25"), 0u)
        << run.out;
    const KoruProcessResult json = RunKoruProcess(KORU_PROGRAM, {"--json", "--version"}, RUN_LIMIT_MS);
    FlatJson line;
    // at(0) throws when nothing was printed, which fails the test without reading beyond the end
    // of the list.
    ASSERT_TRUE(FlatJson::Parse(json.OutLines().at(0), line)) << json.out;
    EXPECT_EQ(line.Text("koru"), KORU_PROJECT_VERSION);
    EXPECT_EQ(line.Text("Version").rfind("KORU - Version 00.01.25", 0), 0u);
}

}  // namespace

namespace {

// What no output may show of `pan`: the digits from the seventh to the fifth from last,
// alone and written in groups of four parted by `separator`.
std::vector<std::string> HiddenDigits(const std::string& pan) {
    // For 4716200182633043 this is substr(6, 6), or 018263: the first six and the last four digits
    // may be shown. pan needs at least ten digits, or size() - 10 wraps around.
    std::vector<std::string> forms{pan.substr(6, pan.size() - 10)};
    for (const char separator : {' ', '-', '.'}) {
        std::string grouped;
        for (std::size_t i = 0; i < pan.size(); i += 4) grouped += (i > 0 ? std::string(1, separator) : "") + pan.substr(i, 4);
        // In 4716 2001 8263 3043 the six characters from index 8 are "1 8263". The piece starts at
        // the eighth digit and runs over one separator, so it turns up only where hidden digits
        // were printed in groups.
        forms.push_back(grouped.substr(8, 6));  // the groups' hidden middle
    }
    return forms;
}

std::string Grouped(const std::string& pan, char separator) {
    std::string grouped;
    // The separator goes before each group but the first, giving 4716.2001.8263.3043 for a dot; a
    // last group of fewer than four digits is kept short.
    for (std::size_t i = 0; i < pan.size(); i += 4) grouped += (i > 0 ? std::string(1, separator) : "") + pan.substr(i, 4);
    return grouped;
}

}  // namespace

TEST_F(KoruSessionProgramTest, NoOutputShowsACardNumberInAnyFormUnlessAskedTo) {
    const std::string pan = "4716200182633043";
    // The number comes in a different form by each route: with spaces in the display text, with
    // dashes and again with track-like digits in the receipt, plain and dotted in the result, and
    // directly behind the digits 16 in the B2B data.
    const std::string scenario =
        "on a\nsend D 000\n"
        "on Q\nsend A00 KORT " + Grouped(pan, ' ') + "\n"
        "send B   KORT " + Grouped(pan, '-') + " SPOR " + pan + "=25121019876543\n"
        "send D 003" + pan + ";{time};1;{session};{stan};1234;{amount};" + Grouped(pan, '.') + ";\n"
        "on I17\nsend I17B2B 16" + pan + "\n";
    // The session's own lines carry the number too, and a line that is refused echoes it.
    const std::string input = "send-data \"17B2B " + pan + "\"\n"
                              "send-data '17B2B " + Grouped(pan, '.') + "'\n"
                              "purchase 100\n"
                              "purchase " + Grouped(pan, '-') + "\n";
    for (const bool show : {false, true}) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(show ? "shown" : "masked") + (json ? ", json" : ", readable"));
            Rig rig(sim::TerminalLink::Router, scenario);
            ASSERT_TRUE(rig.Ok());
            std::vector<std::string> options;
            if (json) options.push_back("--json");
            if (show) options.push_back("--show-card-data");
            options.push_back("session");
            const KoruProcessResult run = rig.Run(options, input);
            // Run without options in both rounds, so its output is masked even while show is true.
            // Sixteen digits are more than a 32-bit amount can hold, which makes this a usage
            // error.
            const KoruProcessResult usage = rig.Run({"purchase", pan});
            rig.Stop();
            EXPECT_EQ(run.exitStatus, 2) << "the last line is refused\n" << run.out << run.err;
            EXPECT_NE(run.err.find("line 4:"), std::string::npos) << run.err;
            EXPECT_EQ(usage.exitStatus, 2) << usage.err;
            for (const std::string& text : {run.out, run.err, usage.out, usage.err}) {
                if (show) break;
                for (const std::string& form : HiddenDigits(pan)) {
                    EXPECT_EQ(text.find(form), std::string::npos) << form << " in\n" << text;
                }
                // The digits after the = in the receipt end in 9876543. They are not part of the
                // number, so HiddenDigits has no form for them.
                EXPECT_EQ(text.find("9876543"), std::string::npos) << "track data in\n" << text;
            }
            // Every form was there to be found: the texts, the result, the B2B data, the steps.
            EXPECT_EQ(run.out.find(pan) != std::string::npos, show) << run.out;
            EXPECT_NE(run.out.find(show ? Grouped(pan, '.') : "4716.20**.****.3043"), std::string::npos) << run.out;
            // The 16 stands directly before the number, which makes a run of eighteen digits. Were
            // the run masked as one number, its first six, 164716, would be followed by stars;
            // finding 16471620 shows that the number's own first six are kept.
            EXPECT_NE(run.out.find(show ? "16" + pan : "16471620"), std::string::npos) << run.out;
            EXPECT_NE(usage.err.find("not '471620******3043'"), std::string::npos) << "the refused word, masked\n"
                                                                                << usage.err;
        }
    }
}
