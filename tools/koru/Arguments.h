// The koru command line: global options, one command and its arguments, checked here so
// that every call the program makes on the control has arguments it can take. Parsed once
// by the main thread before anything else runs; nothing here touches the control.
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
};

struct KoruArguments {
    std::string directory;          // -C DIR; empty: stay where we are
    bool json = false;
    int timeoutSeconds = 120;
    bool help = false;              // --help: print the help and do nothing else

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
};

// The amount the demo buys for when none is given.
constexpr std::int32_t DEMO_DEFAULT_AMOUNT = 12500;

// Fills `out` from argv[1..]; false with a one-line reason in `error` for a usage error.
bool ParseArguments(const std::vector<std::string>& args, KoruArguments& out, std::string& error);

// The name of a command as typed ("purchase"), for messages.
const char* CommandWord(KoruCommand command);
