#include "Arguments.h"

#include <gtest/gtest.h>

namespace {

KoruArguments Parse(const std::vector<std::string>& args) {
    KoruArguments out;
    std::string error;
    EXPECT_TRUE(ParseArguments(args, out, error)) << error;
    return out;
}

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
    EXPECT_FALSE(a.haveOperId);

    const KoruArguments b = Parse({"purchase", "1", "--json"});
    EXPECT_TRUE(b.json);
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
        const KoruArguments a = Parse({word, "2147483647", "--oper", "ab"});
        EXPECT_EQ(a.command, command) << word;
        EXPECT_EQ(a.amount, 2147483647) << word;
        EXPECT_TRUE(a.haveOperId) << word;
        EXPECT_EQ(a.operId, "ab") << word;
        EXPECT_STREQ(CommandWord(command), word);
    }
}

TEST(ArgumentsTest, CashbackTakesTotalThenPurchase) {
    const KoruArguments a = Parse({"cashback", "3000", "2500"});
    EXPECT_EQ(a.amount, 3000);
    EXPECT_EQ(a.purchaseAmount, 2500);
}

TEST(ArgumentsTest, TransferTakesThreeTypeAmountPairsAndOptionalTexts) {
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
    EXPECT_EQ(Parse({"admin", "12"}).adminCode, 0x3132);
    EXPECT_EQ(Parse({"admin", "0x3033"}).adminCode, 0x3033);
    EXPECT_EQ(Parse({"admin", "12594"}).adminCode, 12594);
    EXPECT_EQ(Parse({"admin", "AB", "--oper", "9"}).operId, "9");
}

TEST(ArgumentsTest, RemainingCommandsTakeTheirArguments) {
    EXPECT_EQ(Parse({"open"}).command, KoruCommand::Open);
    EXPECT_TRUE(Parse({"balance", "--oper", "7"}).haveOperId);
    EXPECT_EQ(Parse({"device-attribute", "1"}).op2, 1);
    EXPECT_EQ(Parse({"send-data", "1712345"}).sendText, "1712345");
    EXPECT_EQ(Parse({"send-data", "--", "-5"}).sendText, "-5");
    EXPECT_EQ(Parse({"demo"}).amount, DEMO_DEFAULT_AMOUNT);
    EXPECT_EQ(Parse({"demo", "999"}).amount, 999);
    EXPECT_TRUE(Parse({"purchase", "--help"}).help);
}

TEST(ArgumentsTest, UsageErrorsSayWhatIsWrong) {
    const std::vector<std::pair<std::vector<std::string>, const char*>> table = {
        {{}, "no command"},
        {{"pay", "1"}, "unknown command 'pay'"},
        {{"purchase"}, "usage: koru purchase AMOUNT"},
        {{"purchase", "-1"}, "unknown option '-1'"},
        {{"purchase", "1.50"}, "AMOUNT must be a whole number"},
        {{"purchase", "0x10"}, "AMOUNT must be a whole number"},
        {{"purchase", "2147483648"}, "AMOUNT must be a whole number"},
        {{"purchase", "1", "--oper", "12345"}, "up to 4 characters"},
        {{"purchase", "1", "--oper"}, "--oper needs"},
        {{"--oper", "1", "purchase", "1"}, "--oper belongs after the command"},
        {{"open", "--oper", "1"}, "'open' takes no --oper"},
        {{"cashback", "1"}, "usage: koru cashback TOTAL PURCHASE"},
        {{"transfer", "", "0", "0", "0", "0", "0", "0"}, "OPERID must have 1 to 4"},
        {{"transfer", "1", "256", "0", "0", "0", "0", "0"}, "TYPE1 must be a number from 0 to 255"},
        {{"transfer", "1", "0", "0", "0", "0", "x", "0"}, "TYPE3"},
        {{"transfer", "1", "0", "0", "0", "0", "0", "0", std::string(41, 'd')}, "DATA holds at most 40"},
        {{"admin", "x"}, "CODE must be two characters"},
        {{"admin", "0x10000"}, "CODE must be two characters"},
        {{"device-attribute", "x"}, "OP2 must be a number"},
        {{"send-data", "I"}, "TEXT must have 2 to 1027"},
        {{"send-data", std::string(1028, 'x')}, "TEXT must have 2 to 1027"},
        {{"--timeout", "0", "open"}, "--timeout needs"},
        {{"--timeout", "ten", "open"}, "--timeout needs"},
        {{"-C"}, "-C needs a folder"},
        {{"--verbose", "open"}, "unknown option '--verbose'"},
        {{"demo", "1", "2"}, "usage: koru demo [AMOUNT]"},
    };
    for (const auto& [args, expected] : table) {
        const std::string error = Refusal(args);
        EXPECT_NE(error.find(expected), std::string::npos) << "got: " << error << " / wanted: " << expected;
    }
}

TEST(ArgumentsTest, LengthLimitsCountCharactersNotBytes) {
    // Four Norwegian letters are eight bytes of UTF-8 but four characters.
    EXPECT_EQ(Parse({"purchase", "1", "--oper", "\xC3\x86\xC3\x98\xC3\x85\xC3\xA6"}).operId.size(), 8u);
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "\xC3\xB8";
    EXPECT_EQ(Parse({"transfer", "1", "0", "0", "0", "0", "0", "0", forty}).data, forty);
}

}  // namespace
