// The koru command line and the command lines of a session: global options, one command
// and its arguments. Arguments are read as the control's parameters take them (numbers as
// 32-bit integers, texts at any length); only an argument of the wrong kind, or a missing
// or extra one, is a usage error, since what the control makes of a value is what koru is
// there to show. Parsed by the main thread; nothing here touches the control.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class KoruCommand {
    Open,
    Purchase,
    Return,
    Reversal,
    Withdraw,
    Deposit,
    Tips,
    Authorisation,
    Capture,
    Cashback,
    Transfer,
    Admin,
    Balance,
    DeviceAttribute,
    SendData,
    Demo,
    Last,
    Session,
    // Only on a line of a session.
    Sleep,
    Close,
};

struct KoruArguments {
    std::string directory;          // -C DIR; empty: stay where we are
    bool json = false;
    int timeoutSeconds = 120;
    bool help = false;              // --help: print the help and do nothing else
    bool version = false;           // --version: print the versions and do nothing else
    bool showCardData = false;      // --show-card-data: card data as the control reports it

    KoruCommand command = KoruCommand::Open;
    std::int32_t amount = 0;        // the fixed-type payments, cashback's TOTAL, demo's AMOUNT
    std::int32_t purchaseAmount = 0;  // cashback's PURCHASE
    bool haveOperId = false;        // --oper given
    std::string operId;             // --oper ID, or transfer's OPERID
    std::int32_t types[3] = {};     // transfer TYPE1..3
    std::int32_t amounts[3] = {};   // transfer AMOUNT1..3
    std::string data;               // transfer DATA
    std::string details;            // transfer DETAILS
    std::int32_t adminCode = 0;     // admin CODE as two characters in 16 bits
    std::int16_t op2 = 0;           // device-attribute OP2
    std::string sendText;           // send-data TEXT
    std::int32_t sleepMs = 0;       // a session's sleep MS

    // What the control will do with an argument that a person may not expect (a cut, a
    // refusal), one line each; shown by the readable output before the call.
    std::vector<std::string> warnings;
};

// The amount the demo buys for when none is given.
constexpr std::int32_t DEMO_DEFAULT_AMOUNT = 12500;

// Fills `out` from argv[1..]; false with a one-line reason in `error` for a usage error.
bool ParseArguments(const std::vector<std::string>& args, KoruArguments& out, std::string& error);

// One line of a session, already split into words: a command with its arguments and
// --oper, or sleep MS, or close. The global options of `session` are copied into `out`.
// False with a one-line reason for anything else.
bool ParseSessionCommand(const std::vector<std::string>& words, const KoruArguments& session, KoruArguments& out,
                         std::string& error);

// A session line split into words at blanks; "..." and '...' keep blanks inside a word,
// a backslash takes the next character as it is (outside single quotes). False with a
// reason for an unclosed quote.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error);

// The name of a command as typed ("purchase"), for messages.
const char* CommandWord(KoruCommand command);

// Whether the command moves money (a transfer of any type): its outcome matters when it
// stays unknown.
bool IsPayment(KoruCommand command);
