/*
 * Checks how command words become a KoruArguments. ParseArguments reads a whole command line with
 * its global options, while ParseSessionCommand reads one command of a session and carries over
 * the json and time-out values of that session. SplitWords cuts a line of text into such words. An
 * input can end in three ways: stored as given, stored together with a warning, or refused with an
 * error text, and the helpers Parse and Refusal assert which side of acceptance it falls on.
 */
#include "Arguments.h"

#include <gtest/gtest.h>

namespace {

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. After a
// failed parse the test therefore goes on with whatever out holds.
KoruArguments Parse(const std::vector<std::string>& args) {
    KoruArguments out;
    std::string error;
    EXPECT_TRUE(ParseArguments(args, out, error)) << error;
    return out;
}

// Hands back only the error text; what a refused parse left in out is not looked at.
std::string Refusal(const std::vector<std::string>& args) {
    KoruArguments out;
    std::string error;
    EXPECT_FALSE(ParseArguments(args, out, error));
    return error;
}

TEST(ArgumentsTest, GlobalOptionsStandBeforeOrAfterTheCommand) {
    const KoruArguments a = Parse({"-C", "/tmp/shop", "--json", "--timeout", "30", "purchase", "12500"});
    EXPECT_EQ(a.directory, "/tmp/shop");
    EXPECT_TRUE(a.json);
    EXPECT_EQ(a.timeoutSeconds, 30);
    EXPECT_EQ(a.command, KoruCommand::Purchase);
    EXPECT_EQ(a.amount, 12500);
    // The flag tells a missing --oper from an empty one, which the operId string alone cannot do.
    EXPECT_FALSE(a.haveOperId);

    const KoruArguments b = Parse({"purchase", "1", "--json"});
    EXPECT_TRUE(b.json);
    // 120 seconds is the default when no --timeout is given.
    EXPECT_EQ(b.timeoutSeconds, 120);
}

TEST(ArgumentsTest, EveryFixedTypePaymentTakesAnAmountAndAnOperatorId) {
    const std::vector<std::pair<const char*, KoruCommand>> table = {
        {"purchase", KoruCommand::Purchase}, {"return", KoruCommand::Return},
        {"reversal", KoruCommand::Reversal}, {"withdraw", KoruCommand::Withdraw},
        {"deposit", KoruCommand::Deposit},   {"tips", KoruCommand::Tips},
        {"authorisation", KoruCommand::Authorisation}, {"capture", KoruCommand::Capture},
    };
    for (const auto& [word, command] : table) {
        // 2147483647 is the largest 32-bit signed value, so each command is tried at the upper end
        // of AMOUNT; one more is refused in UsageErrorsSayWhatIsWrong.
        const KoruArguments a = Parse({word, "2147483647", "--oper", "ab"});
        EXPECT_EQ(a.command, command) << word;
        EXPECT_EQ(a.amount, 2147483647) << word;
        EXPECT_TRUE(a.haveOperId) << word;
        EXPECT_EQ(a.operId, "ab") << word;
        // Checks the opposite direction too, so a command whose word differs between parsing and
        // CommandWord is caught.
        EXPECT_STREQ(CommandWord(command), word);
    }
}

TEST(ArgumentsTest, CashbackTakesTotalThenPurchase) {
    // Both words are plain numbers, so a swap would raise no parse error; only the different
    // values show that the total is read first.
    const KoruArguments a = Parse({"cashback", "3000", "2500"});
    EXPECT_EQ(a.amount, 3000);
    EXPECT_EQ(a.purchaseAmount, 2500);
}

TEST(ArgumentsTest, TransferTakesThreeTypeAmountPairsAndOptionalTexts) {
    // After the operator id, types and amounts alternate: 48 with 100, 0x31 with 200, 255 with
    // 300. Hexadecimal and decimal may be mixed in one command.
    const KoruArguments a = Parse({"transfer", "0001", "48", "100", "0x31", "200", "255", "300", "DATA", "DETAILS"});
    EXPECT_EQ(a.command, KoruCommand::Transfer);
    EXPECT_EQ(a.operId, "0001");
    EXPECT_EQ(a.types[0], 48);
    EXPECT_EQ(a.types[1], 0x31);
    EXPECT_EQ(a.types[2], 255);
    EXPECT_EQ(a.amounts[0], 100);
    EXPECT_EQ(a.amounts[2], 300);
    EXPECT_EQ(a.data, "DATA");
    EXPECT_EQ(a.details, "DETAILS");
    EXPECT_EQ(Parse({"transfer", "1", "0", "0", "0", "0", "0", "0"}).data, "");
}

TEST(ArgumentsTest, AdminCodeIsTwoCharactersOrANumber) {
    // Two characters are taken as character codes, the first in the high byte: '1' is 0x31 and '2'
    // is 0x32, giving 0x3132. The word is not read as the number twelve, though it consists of
    // digits.
    EXPECT_EQ(Parse({"admin", "12"}).adminCode, 0x3132);
    EXPECT_EQ(Parse({"admin", "0x3033"}).adminCode, 0x3033);
    // 12594 is 0x3132 in decimal, so this reaches the same code as the two characters 12.
    EXPECT_EQ(Parse({"admin", "12594"}).adminCode, 12594);
    EXPECT_EQ(Parse({"admin", "AB", "--oper", "9"}).operId, "9");
}

TEST(ArgumentsTest, RemainingCommandsTakeTheirArguments) {
    EXPECT_EQ(Parse({"open"}).command, KoruCommand::Open);
    EXPECT_TRUE(Parse({"balance", "--oper", "7"}).haveOperId);
    EXPECT_EQ(Parse({"device-attribute", "1"}).op2, 1);
    EXPECT_EQ(Parse({"send-data", "1712345"}).sendText, "1712345");
    // The -- ends the options, so a text that begins with a dash is taken as TEXT.
    EXPECT_EQ(Parse({"send-data", "--", "-5"}).sendText, "-5");
    EXPECT_EQ(Parse({"demo"}).amount, DEMO_DEFAULT_AMOUNT);
    EXPECT_EQ(Parse({"demo", "999"}).amount, 999);
    // Help is accepted although AMOUNT is missing, so the check for required arguments must not
    // come first.
    EXPECT_TRUE(Parse({"purchase", "--help"}).help);
}

TEST(ArgumentsTest, UsageErrorsSayWhatIsWrong) {
    // Several rows sit just past a limit: -0x80000001 is one below the smallest 32-bit value,
    // 2147483648 one above the largest, and 0x10000 the first number that needs more than 16 bits.
    // The words sleep and close are unknown here because only session lines accept them.
    const std::vector<std::pair<std::vector<std::string>, const char*>> table = {
        {{}, "no command"},
        {{"pay", "1"}, "unknown command 'pay'"},
        {{"purchase"}, "usage: koru purchase AMOUNT"},
        {{"purchase", "1.50"}, "AMOUNT must be a whole number"},
        {{"purchase", "-"}, "AMOUNT must be a whole number"},
        {{"purchase", "0x"}, "AMOUNT must be a whole number"},
        {{"purchase", "-0x80000001"}, "AMOUNT must be a whole number"},
        {{"purchase", "99999999999999999999999"}, "AMOUNT must be a whole number"},
        {{"purchase", "2147483648"}, "AMOUNT must be a whole number"},
        {{"purchase", "1", "--oper"}, "--oper needs"},
        {{"--oper", "1", "purchase", "1"}, "--oper belongs after the command"},
        {{"open", "--oper", "1"}, "'open' takes no --oper"},
        {{"cashback", "1"}, "usage: koru cashback TOTAL PURCHASE"},
        {{"transfer", "1", "2147483648", "0", "0", "0", "0", "0"}, "TYPE1 must be a whole number"},
        {{"transfer", "1", "0", "0", "0", "0", "x", "0"}, "TYPE3"},
        {{"admin", "x"}, "CODE must be two characters"},
        {{"admin", "0x10000"}, "CODE must be two characters"},
        {{"device-attribute", "x"}, "OP2 must be a number"},
        {{"send-data"}, "usage: koru send-data TEXT"},
        {{"sleep", "10"}, "unknown command 'sleep'"},
        {{"close"}, "unknown command 'close'"},
        {{"--timeout", "0", "open"}, "--timeout needs"},
        {{"--timeout", "ten", "open"}, "--timeout needs"},
        {{"-C"}, "-C needs a folder"},
        {{"--verbose", "open"}, "unknown option '--verbose'"},
        {{"demo", "1", "2"}, "usage: koru demo [AMOUNT]"},
    };
    for (const auto& [args, expected] : table) {
        const std::string error = Refusal(args);
        // Looks for a part of the message only, so the text around it can change without breaking
        // the table.
        EXPECT_NE(error.find(expected), std::string::npos) << "got: " << error << " / wanted: " << expected;
    }
}

TEST(ArgumentsTest, LengthLimitsCountCharactersNotBytes) {
    // Four Norwegian letters are eight bytes of UTF-8 but four characters.
    const KoruArguments oper = Parse({"purchase", "1", "--oper", "\xC3\x86\xC3\x98\xC3\x85\xC3\xA6"});
    EXPECT_EQ(oper.operId.size(), 8u);
    EXPECT_TRUE(oper.warnings.empty());
    std::string forty;
    // Forty letters of two bytes each make 80 bytes, which a limit of 40 counted in bytes would
    // warn about.
    for (int i = 0; i < 40; ++i) forty += "\xC3\xB8";
    const KoruArguments transfer = Parse({"transfer", "\xC3\x86\xC3\x98\xC3\x85\xC3\xA6", "0", "0", "0", "0", "0",
                                          "0", forty});
    EXPECT_EQ(transfer.data, forty);
    EXPECT_TRUE(transfer.warnings.empty());
}

TEST(ArgumentsTest, NumbersAreReadAsTheParametersTakeThem) {
    // A dash followed by a digit is read as a negative number and not as an option, with or
    // without a -- before it. The smallest value is written as -2147483647 - 1 because C++ has no
    // negative literals and 2147483648 does not fit an int.
    const std::vector<std::pair<std::vector<std::string>, std::int32_t>> amounts = {
        {{"purchase", "-1"}, -1},
        {{"purchase", "0x10"}, 16},
        {{"purchase", "-0x10"}, -16},
        {{"purchase", "0x7FFFFFFF"}, 2147483647},
        {{"purchase", "-2147483648"}, -2147483647 - 1},
        {{"purchase", "--", "-5"}, -5},
        {{"purchase", "-7", "--oper", "1"}, -7},
        {{"cashback", "-3000", "2500"}, -3000},
    };
    for (const auto& [args, amount] : amounts) EXPECT_EQ(Parse(args).amount, amount) << args[1];
    // Types outside 0 to 255 are still stored unchanged; they lead to a warning, not to a refusal.
    const KoruArguments transfer = Parse({"transfer", "1", "-1", "-100", "256", "0", "0x7fffffff", "0"});
    EXPECT_EQ(transfer.types[0], -1);
    EXPECT_EQ(transfer.amounts[0], -100);
    EXPECT_EQ(transfer.types[1], 256);
    EXPECT_EQ(transfer.types[2], 0x7fffffff);
}

TEST(ArgumentsTest, ValuesTheControlDecidesOnGoThroughWithAWarning) {
    // Most rows lie one step past a limit, such as 5 characters for 4, 41 for 40 or 513 for 512.
    // The DETAILS row passes an empty DATA to reach the next position, and that empty text brings
    // no warning of its own.
    const std::vector<std::pair<std::vector<std::string>, const char*>> table = {
        {{"purchase", "1", "--oper", "12345"}, "operator id longer than 4 characters: the control sends the first 4"},
        {{"balance", "--oper", ""}, "operator id empty: the control sends four spaces"},
        {{"transfer", "12345", "48", "0", "48", "0", "48", "0"}, "OPERID has 5 characters"},
        {{"transfer", "", "48", "0", "48", "0", "48", "0"}, "OPERID has 0 characters"},
        {{"transfer", "1", "48", "0", "48", "0", "256", "0"}, "TYPE3 is outside 0 to 255"},
        {{"transfer", "1", "48", "0", "48", "0", "48", "0", std::string(41, 'd')}, "DATA longer than 40"},
        {{"transfer", "1", "48", "0", "48", "0", "48", "0", "", std::string(513, 'd')}, "DETAILS longer than 512"},
        {{"send-data", "I"}, "TEXT has 1 characters"},
        {{"send-data", std::string(1028, 'x')}, "TEXT has 1028 characters"},
    };
    for (const auto& [args, warning] : table) {
        const KoruArguments a = Parse(args);
        // Exactly one warning is wanted, so the other arguments of a row must not cause any. The
        // fatal check also guards the access to the first element below.
        ASSERT_EQ(a.warnings.size(), 1u) << args[0];
        EXPECT_NE(a.warnings[0].find(warning), std::string::npos) << a.warnings[0];
    }
    EXPECT_EQ(Parse({"purchase", "1", "--oper", "12345"}).operId, "12345") << "passed on whole: the control cuts";
    EXPECT_EQ(Parse({"send-data", std::string(1028, 'x')}).sendText.size(), 1028u);
}

TEST(ArgumentsTest, SessionLinesTakeCommandsSleepAndClose) {
    KoruArguments session;
    // Neither value is the default, so finding them in out below proves that they came from the
    // session.
    session.json = true;
    session.timeoutSeconds = 7;
    KoruArguments out;
    std::string error;
    ASSERT_TRUE(ParseSessionCommand({"purchase", "1250", "--oper", "AB"}, session, out, error)) << error;
    EXPECT_EQ(out.command, KoruCommand::Purchase);
    EXPECT_EQ(out.amount, 1250);
    EXPECT_EQ(out.operId, "AB");
    EXPECT_TRUE(out.json);
    EXPECT_EQ(out.timeoutSeconds, 7);
    // The same out is used again, so each call has to replace the command left by the one before.
    ASSERT_TRUE(ParseSessionCommand({"sleep", "1500"}, session, out, error)) << error;
    EXPECT_EQ(out.command, KoruCommand::Sleep);
    EXPECT_EQ(out.sleepMs, 1500);
    ASSERT_TRUE(ParseSessionCommand({"close"}, session, out, error)) << error;
    EXPECT_EQ(out.command, KoruCommand::Close);
    ASSERT_TRUE(ParseSessionCommand({"open"}, session, out, error)) << "a till may call Open again";

    // Inside a session, demo, session and global options are refused, and the usage texts leave
    // out the program name that the command line form shows.
    const std::vector<std::pair<std::vector<std::string>, const char*>> refused = {
        {{"demo"}, "unknown command 'demo'"},
        {{"session"}, "unknown command 'session'"},
        {{"purchase", "1", "--json"}, "unknown option '--json'"},
        {{"sleep"}, "usage: sleep MS"},
        {{"sleep", "-1"}, "MS must be a number"},
        {{"sleep", "soon"}, "MS must be a number"},
        {{"close", "now"}, "usage: close"},
        {{"purchase"}, "usage: purchase AMOUNT"},
    };
    for (const auto& [words, expected] : refused) {
        EXPECT_FALSE(ParseSessionCommand(words, session, out, error)) << words[0];
        EXPECT_NE(error.find(expected), std::string::npos) << "got: " << error << " / wanted: " << expected;
    }
}

TEST(ArgumentsTest, SessionLinesSplitAtBlanksOutsideQuotes) {
    // Quotes keep blanks inside a word, and a backslash does the same for the character after it:
    // the typed \"it\\\"s\" row yields it\"s. An empty pair of quotes still makes a word, which is
    // how an empty operator id can be given, whereas an empty line makes none.
    const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"purchase 1250 --oper AB", {"purchase", "1250", "--oper", "AB"}},
        {"  send-data\t\"1712 34\"  ", {"send-data", "1712 34"}},
        {"transfer 1 48 0 48 0 48 0 'two words' \"it\\\"s\"", {"transfer", "1", "48", "0", "48", "0", "48", "0",
                                                              "two words", "it\"s"}},
        {"balance --oper ''", {"balance", "--oper", ""}},
        {"send-data a\\ b", {"send-data", "a b"}},
        {"", {}},
    };
    for (const auto& [line, expected] : table) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_TRUE(SplitWords(line, words, error)) << line;
        EXPECT_EQ(words, expected) << line;
    }
    std::vector<std::string> words;
    std::string error;
    // An open quote is an error and is not closed silently at the end of the line.
    EXPECT_FALSE(SplitWords("send-data \"open", words, error));
    EXPECT_NE(error.find("double quote is not closed"), std::string::npos);
}

}  // namespace
