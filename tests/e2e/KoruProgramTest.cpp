/*
 * Runs the built koru program as a child process and checks its exit status, its two output
 * streams and its trace log. The masking tests share one helper that starts a host and a terminal
 * simulator, writes a koru.ini pointing at both, runs a purchase, and hands back the output with
 * the log's text. The demo tests start no simulator here and learn from the program's own notes
 * which folder they have to remove. At the end the README's JSON example is compared with a real
 * demo run, time stamps aside.
 */
#include "common/KoruProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "common/FlatJson.h"
#include "common/TempDir.h"
#include "sim/HostSimulator.h"
#include "sim/Scenario.h"
#include "sim/TerminalSimulator.h"

namespace {

constexpr int RUN_LIMIT_MS = 30000;
// The masked forms below are written out by hand as twelve stars and 8888, so another number needs
// the same length and last four digits, or new expected texts.
const char kFullCardNumber[] = "5555666677778888";

// Settings for a terminal on `link`: its pseudo-terminal, or its router port.
std::string Ini(const TempDir& folder, sim::TerminalLink link, const sim::TerminalSimulator& terminal, int hostPort) {
    std::string ini = "[KORU]\nLogFilePath=" + folder.Path() + "\nLogFilePrefix=koru\nTraceLevel=4\n";
    if (link == sim::TerminalLink::Serial) {
        ini += "[PORTS]\nCOM1=" + terminal.SlavePath() + "\n[TERMINAL]\nComPort=1\n";
    } else {
        ini += "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" + std::to_string(terminal.Port()) + "\n";
    }
    return ini + "[DEVICEATTRIBUTES]\nType=E2E\nPrinterWidth=40\nDisplayWidth=20\n" +
           "[HOST]\nHostIpAddress=127.0.0.1\nHostPort=" + std::to_string(hostPort) + "\n";
}

// A file that can't be opened gives an empty string, not an exception, so a missing file shows up
// as a failed search in the test that wanted its text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text after "<label> " on the readable line that has it, or "".
std::string AfterLabel(const KoruProcessResult& run, const std::string& label) {
    for (const std::string& line : run.OutLines()) {
        const std::size_t at = line.find(label);
        if (at != std::string::npos) return line.substr(at + label.size());
    }
    return "";
}

// One purchase against a terminal whose result carries a whole card number, with the given
// output options.
KoruProcessResult PurchaseWithFullCardNumber(sim::TerminalLink link, const std::vector<std::string>& options,
                                             std::string& traceLog) {
    // A set-up step that fails returns an empty result before koru is run and leaves traceLog as
    // it was; the callers assert `started` first. The folder object lives only for this call, so
    // the log has to be read here and not by the callers.
    TempDir folder;
    sim::HostSimulator host;
    if (!host.Start()) return {};
    sim::TerminalOptions terminalOptions;
    terminalOptions.link = link;
    std::string error;
    // The terminal writes Ø as the 7-bit national character 0x5C.
    const std::string scenario = std::string("on a\nsend D 000\non Q\nsend A00 BEL\\x5CP\n") +
                                 "host 030 0200{amount}\nsend I1420000000\n" +
                                 "send D 003" + kFullCardNumber + ";{time};1;{session};{stan};1234;{amount};;\n";
    // The doubled backslash above leaves \x5C as four plain characters for the scenario parser, so
    // the byte is made there and not by the C++ compiler. The tests expect it back as Ø in UTF-8,
    // the bytes C3 98.
    if (!sim::Scenario::Parse(scenario, terminalOptions.scenario, error)) return {};
    terminalOptions.haveScenario = true;
    sim::TerminalSimulator terminal(std::move(terminalOptions));
    if (!terminal.Start()) return {};
    folder.Write("koru.ini", Ini(folder, link, terminal, host.Port()));
    std::vector<std::string> args = {"-C", folder.Path()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"purchase", "2500"});
    KoruProcessResult run = RunKoruProcess(KORU_PROGRAM, args, RUN_LIMIT_MS);
    terminal.Stop();
    host.Stop();
    traceLog.clear();
    // Only the log's prefix is known here, so the files ending in .log are joined. Their order is
    // unspecified, which doesn't matter for the searches made in the text.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (entry.path().extension() == ".log") traceLog += ReadFile(entry.path().string());
    }
    return run;
}

TEST(KoruProgramTest, ReadableOutputAndTraceLogHideTheCardNumberButItsLastFour) {
    for (const sim::TerminalLink link : {sim::TerminalLink::Serial, sim::TerminalLink::Router}) {
        SCOPED_TRACE(link == sim::TerminalLink::Serial ? "serial link" : "router link");
        std::string traceLog;
        const KoruProcessResult run = PurchaseWithFullCardNumber(link, {}, traceLog);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("APPROVED"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("card ************8888"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("display  BEL\xC3\x98P\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(kFullCardNumber), std::string::npos) << run.out;
        // An empty log would pass the next check without proving anything, so the log must hold
        // some text first.
        EXPECT_FALSE(traceLog.empty());
        EXPECT_EQ(traceLog.find(kFullCardNumber), std::string::npos) << "the trace log holds the whole card number";
    }
}

TEST(KoruProgramTest, JsonMasksCardDataUnlessShownForALab) {
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show ? "--show-card-data" : "masked");
        std::string traceLog;
        std::vector<std::string> options = {"--json"};
        if (show) options.push_back("--show-card-data");
        const KoruProcessResult run = PurchaseWithFullCardNumber(sim::TerminalLink::Router, options, traceLog);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        // Stays empty when no OnLocalMode line of the command phase turns up, and the CardData
        // check then fails. With several such lines the last one counts.
        FlatJson result;
        for (const std::string& text : run.OutLines()) {
            FlatJson line;
            ASSERT_TRUE(FlatJson::Parse(text, line)) << text;
            if (line.Text("phase") == "command" && line.Text("event") == "OnLocalMode") result = line;
        }
        EXPECT_EQ(result.Text("CardData"), show ? kFullCardNumber : "************8888") << run.out;
        const std::string data = result.Text("LocalModeResultData");
        // Twenty characters are one space, 003 and the sixteen of the card number: 1 + 3 + 16. The
        // masked form has the same length, as twelve stars stand for twelve digits.
        EXPECT_EQ(data.substr(0, 20), show ? std::string(" 003") + kFullCardNumber : " 003************8888") << data;
        // Checked in both directions: with --show-card-data the whole number has to appear, so
        // masking that ignored the option fails too.
        EXPECT_EQ(run.out.find(kFullCardNumber) != std::string::npos, show) << run.out;
    }
}

TEST(KoruProgramTest, JsonGivesTextsInUtf8) {
    std::string traceLog;
    const KoruProcessResult run = PurchaseWithFullCardNumber(sim::TerminalLink::Router, {"--json"}, traceLog);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    // Without the flag a run that printed no result line would pass, because the amount check
    // inside the loop would not be reached.
    bool found = false;
    for (const std::string& text : run.OutLines()) {
        FlatJson line;
        ASSERT_TRUE(FlatJson::Parse(text, line)) << text;
        if (line.Text("phase") == "command" && line.Text("event") == "OnLocalMode") {
            EXPECT_EQ(line.Number("TotalAmount"), 2500);
            found = true;
        }
        if (line.Text("event") == "OnDisplayText") {
            EXPECT_EQ(line.Text("DisplayText"), "BEL\xC3\x98P");
        }
    }
    EXPECT_TRUE(found) << run.out;
    // JSON lets Ø be written as an escape as well, so the raw output is searched for the two UTF-8
    // bytes themselves.
    EXPECT_NE(run.out.find("\"DisplayText\":\"BEL\xC3\x98P\""), std::string::npos) << "texts are UTF-8";
}

TEST(KoruProgramTest, DemoShowsAnApprovedPurchaseAndWhereTheLogIs) {
    const KoruProcessResult run = RunKoruProcess(KORU_PROGRAM, {"demo"}, RUN_LIMIT_MS);
    ASSERT_TRUE(run.started);
    const std::string settings = AfterLabel(run, "note     settings ");
    const std::string log = AfterLabel(run, "note     trace log ");
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("display  SETT INN KORT"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("receipt  KUNDENS KVITTERING"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("result   APPROVED"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("amount 12500"), std::string::npos) << run.out;
    // Both paths have to be there before the code below uses them: the folder that is compared and
    // then removed is worked out from the settings path.
    ASSERT_FALSE(settings.empty()) << run.out;
    ASSERT_FALSE(log.empty()) << run.out;
    EXPECT_NE(ReadFile(log).find("KORU startup"), std::string::npos);
    EXPECT_NE(ReadFile(settings).find("[PORTS]"), std::string::npos);
    const std::filesystem::path folder = std::filesystem::path(settings).parent_path();
    EXPECT_EQ(std::filesystem::path(log).parent_path(), folder);
    // The demo leaves its folder behind, as the files just read from it show. The error_code
    // overload keeps a failed removal from throwing and failing the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(KoruProgramTest, DemoBuysTheAmountGiven) {
    const KoruProcessResult run = RunKoruProcess(KORU_PROGRAM, {"--json", "demo", "4200"}, RUN_LIMIT_MS);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    bool found = false;
    for (const std::string& text : run.OutLines()) {
        FlatJson line;
        ASSERT_TRUE(FlatJson::Parse(text, line)) << text;
        if (line.Text("event") == "OnLocalMode" && line.Text("phase") == "command") {
            EXPECT_EQ(line.Number("TotalAmount"), 4200);
            EXPECT_EQ(line.Number("Result"), 1);
            found = true;
        }
    }
    EXPECT_TRUE(found) << run.out;
    // The notes go to standard error with --json; the folder is named in them.
    const std::size_t at = run.err.find("koru: settings ");
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::size_t end = run.err.find('\n', at);
    // "koru: settings " has 15 characters, so the path starts at at + 15 and its length is end -
    // at - 15. Should no newline follow, end is npos, the count becomes huge and substr takes the
    // rest of the text.
    const std::filesystem::path settings = run.err.substr(at + 15, end - at - 15);
    std::error_code ignored;
    std::filesystem::remove_all(settings.parent_path(), ignored);
}

TEST(KoruProgramTest, HelpDocumentsEveryCommand) {
    const KoruProcessResult run = RunKoruProcess(KORU_PROGRAM, {"--help"}, RUN_LIMIT_MS);
    EXPECT_EQ(run.exitStatus, 0);
    for (const char* command : {"open", "purchase AMOUNT", "return AMOUNT", "reversal AMOUNT", "withdraw AMOUNT",
                                "deposit AMOUNT", "tips AMOUNT", "authorisation AMOUNT", "capture AMOUNT",
                                "cashback TOTAL PURCHASE", "transfer OPERID TYPE1 AMOUNT1 TYPE2 AMOUNT2 TYPE3 AMOUNT3",
                                "admin CODE", "balance", "device-attribute OP2", "send-data TEXT", "demo [AMOUNT]"}) {
        // The newline and two spaces pin the match to the start of a help entry; a mention of the
        // command inside a sentence doesn't count.
        EXPECT_NE(run.out.find(std::string("\n  ") + command), std::string::npos) << command;
    }
    for (const char* option : {"-C DIR", "--json", "--timeout SECONDS", "--oper ID", "--show-card-data",
                               "--version", "\n  session "}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    for (const char* explained : {"admin 12 is\n", "admin 1 is the code 0x0001", "sleep MS", "ends at the terminal's",
                                  "never at a live till", "-5 is a number"}) {
        EXPECT_NE(run.out.find(explained), std::string::npos) << explained;
    }
}

TEST(KoruProgramTest, UsageErrorsExitWithTwoAndAOneLineHint) {
    // No simulator is running for these. Some cases sit just past a limit: 4294967296 is 2 to the
    // 32nd, one more than an unsigned 32-bit amount can hold, and the first transfer has six words
    // after the command where an operator id and three type and amount pairs need seven.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"purchase"},
        {"purchase", "12x"},
        {"purchase", "100", "200"},
        {"--timeout", "0", "open"},
        {"open", "--oper", "1"},
        {"admin", "123456"},
        {"transfer", "1", "48", "100", "48", "0", "48"},
        {"transfer", "1", "0x", "100", "48", "0", "48", "0"},
        {"purchase", "4294967296"},
        {"purchase", "--", "--oper"},
        {"send-data"},
        {"session", "extra"},
        {"-C", "/nonexistent/folder", "open"},
    };
    for (const std::vector<std::string>& args : cases) {
        const KoruProcessResult run = RunKoruProcess(KORU_PROGRAM, args, RUN_LIMIT_MS);
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        EXPECT_EQ(run.exitStatus, 2) << shown;
        EXPECT_TRUE(run.out.empty()) << shown;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << shown << run.err;
        EXPECT_NE(run.err.find("koru --help"), std::string::npos) << shown << run.err;
    }
}

TEST(KoruProgramTest, OpenOnAMissingSerialPortExitsWithOne) {
    TempDir folder;
    folder.Write("koru.ini", "[KORU]\nLogFilePath=" + folder.Path() +
                                 "\nLogFilePrefix=koru\nTraceLevel=4\n[PORTS]\nCOM1=" + folder.File("no-such-tty") +
                                 "\n[TERMINAL]\nComPort=1\n[DEVICEATTRIBUTES]\nDisplayWidth=20\n");
    const KoruProcessResult run = RunKoruProcess(KORU_PROGRAM, {"-C", folder.Path(), "--json", "open"}, RUN_LIMIT_MS);
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    std::vector<std::string> events;
    for (const std::string& text : run.OutLines()) {
        FlatJson line;
        ASSERT_TRUE(FlatJson::Parse(text, line)) << text;
        if (line.Text("phase") == "open" && line.Has("event")) events.push_back(line.Text("event"));
    }
    // The order is part of the check: the error comes first, the text for the display next and the
    // local mode event last.
    EXPECT_EQ(events, (std::vector<std::string>{"OnError", "OnDisplayText", "OnLocalMode"})) << run.out;
}

TEST(KoruProgramTest, InterruptClosesTheSessionAndExitsWithThree) {
    TempDir folder;
    sim::HostSimulator host;
    ASSERT_TRUE(host.Start());
    sim::TerminalOptions options;
    options.link = sim::TerminalLink::Serial;
    std::string error;
    ASSERT_TRUE(sim::Scenario::Load("silent", options.scenario, error)) << error;
    options.haveScenario = true;
    sim::TerminalSimulator terminal(std::move(options));
    ASSERT_TRUE(terminal.Start());
    folder.Write("koru.ini", Ini(folder, sim::TerminalLink::Serial, terminal, host.Port()));
    // The last argument is the output text that sets off the interrupt. It is part of the JSON
    // line for the Purchase call, so the interrupt falls on a purchase that is under way and not
    // on the start-up.
    const KoruProcessResult run = RunKoruProcess(KORU_PROGRAM, {"-C", folder.Path(), "--json", "purchase", "100"},
                                                 RUN_LIMIT_MS, "\"call\":\"Purchase\"");
    terminal.Stop();
    host.Stop();
    EXPECT_EQ(run.exitStatus, 3) << run.out << run.err;
    // Half of RUN_LIMIT_MS, so a child that only stopped at the limit would fail here.
    EXPECT_LT(run.elapsedMs, 15000);
    EXPECT_NE(run.err.find("koru: interrupted; closing the session"), std::string::npos) << run.err;
    // The purchase had been handed over without a result, so koru can't tell whether it went
    // through; the message has to say so, or a user might pay twice.
    EXPECT_NE(run.err.find("koru: outcome unknown: check the terminal's last receipt before you try again"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("{\"phase\":\"close\",\"call\":\"Close\",\"RetVal\":1,\"HRESULT\":0}"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"event\":\"Done\",\"exit\":3"), std::string::npos) << run.out;
}

}  // namespace

namespace {

// The JSON lines of the README's example of `koru --json demo`.
std::vector<std::string> ReadmeJsonExample() {
    const std::string readme = ReadFile(KORU_README);
    const std::string opening = "```json\n{\"phase\":\"open\"";
    const std::size_t start = readme.find(opening);
    if (start == std::string::npos) return {};
    // The opening fence is three backticks, json and a newline, 8 characters. Skipping them makes
    // the block start at its first brace; it ends just before the closing fence, so the last line
    // read is JSON.
    const std::size_t end = readme.find("```\n", start + 8);
    std::vector<std::string> lines;
    std::istringstream block(readme.substr(start + 8, end - start - 8));
    for (std::string line; std::getline(block, line);) lines.push_back(line);
    return lines;
}

// A transaction's time stamp is the simulator's clock: the same fourteen digits everywhere.
std::string WithoutTimeStamps(const std::string& line) {
    // The word boundaries limit the match to runs of exactly fourteen digits; a sixteen-digit
    // number stays as it is.
    return std::regex_replace(line, std::regex(R"(\b\d{14}\b)"), "yyyymmddhhmmss");
}

}  // namespace

TEST(KoruProgramTest, TheReadmesJsonExampleIsWhatTheDemoPrints) {
    const std::vector<std::string> example = ReadmeJsonExample();
    ASSERT_GT(example.size(), 5u) << "no ```json block of the demo in " << KORU_README;
    const KoruProcessResult run = RunKoruProcess(KORU_PROGRAM, {"--json", "demo"}, RUN_LIMIT_MS);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const std::vector<std::string> printed = run.OutLines();
    // The loop indexes both lists with one counter, so equal lengths have to be asserted, not just
    // expected.
    ASSERT_EQ(printed.size(), example.size()) << run.out;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        EXPECT_EQ(WithoutTimeStamps(example[i]), WithoutTimeStamps(printed[i])) << "line " << i + 1;
    }
    const std::size_t at = run.err.find("koru: settings ");
    // The folder note isn't what this test checks, so a missing one only means that nothing gets
    // removed. The 15 is again the length of the label.
    if (at != std::string::npos) {
        const std::size_t end = run.err.find('\n', at);
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(run.err.substr(at + 15, end - at - 15)).parent_path(),
                                    ignored);
    }
}
