#include "Arguments.h"

#include <cstdlib>
#include <map>

namespace {

enum class Shape {
    None,        // open, balance
    Amount,      // AMOUNT
    Cashback,    // TOTAL PURCHASE
    Transfer,    // OPERID TYPE1 AMOUNT1 TYPE2 AMOUNT2 TYPE3 AMOUNT3 [DATA [DETAILS]]
    Admin,       // CODE
    Op2,         // OP2
    Text,        // TEXT
    DemoAmount,  // [AMOUNT]
};

struct CommandInfo {
    KoruCommand command;
    Shape shape;
    bool takesOper;
};

const std::map<std::string, CommandInfo>& Commands() {
    static const std::map<std::string, CommandInfo> table = {
        {"open", {KoruCommand::Open, Shape::None, false}},
        {"purchase", {KoruCommand::Purchase, Shape::Amount, true}},
        {"return", {KoruCommand::Return, Shape::Amount, true}},
        {"reversal", {KoruCommand::Reversal, Shape::Amount, true}},
        {"withdraw", {KoruCommand::Withdraw, Shape::Amount, true}},
        {"deposit", {KoruCommand::Deposit, Shape::Amount, true}},
        {"tips", {KoruCommand::Tips, Shape::Amount, true}},
        {"authorisation", {KoruCommand::Authorisation, Shape::Amount, true}},
        {"capture", {KoruCommand::Capture, Shape::Amount, true}},
        {"cashback", {KoruCommand::Cashback, Shape::Cashback, true}},
        {"transfer", {KoruCommand::Transfer, Shape::Transfer, false}},
        {"admin", {KoruCommand::Admin, Shape::Admin, true}},
        {"balance", {KoruCommand::Balance, Shape::None, true}},
        {"device-attribute", {KoruCommand::DeviceAttribute, Shape::Op2, false}},
        {"send-data", {KoruCommand::SendData, Shape::Text, false}},
        {"demo", {KoruCommand::Demo, Shape::DemoAmount, false}},
        {"last", {KoruCommand::Last, Shape::None, false}},
    };
    return table;
}

// Characters as the control counts them (one per code point; the texts are UTF-8).
std::size_t Characters(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

// A whole number in decimal, or in hexadecimal after "0x"; false for anything else or
// a value outside [low, high].
bool ReadNumber(const std::string& text, long long low, long long high, long long& value) {
    std::size_t start = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
        base = 16;
    }
    if (start >= text.size() || text.size() - start > 10) return false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        const bool hex = base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
        if (!digit && !hex) return false;
    }
    value = std::strtoll(text.c_str() + start, nullptr, base);
    return value >= low && value <= high;
}

bool ReadAmount(const std::string& text, const char* name, std::int32_t& out, std::string& error) {
    long long value = 0;
    if (text.find_first_not_of("0123456789") != std::string::npos || !ReadNumber(text, 0, 2147483647, value)) {
        error = std::string(name) + " must be a whole number of minor units from 0 to 2147483647, not '" + text + "'";
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

bool ReadType(const std::string& text, const char* name, std::int32_t& out, std::string& error) {
    long long value = 0;
    if (!ReadNumber(text, 0, 255, value)) {
        error = std::string(name) + " must be a number from 0 to 255 (such as 48 or 0x30), not '" + text + "'";
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

bool ReadAdminCode(const std::string& text, std::int32_t& out, std::string& error) {
    if (text.size() == 2) {
        out = (static_cast<unsigned char>(text[0]) << 8) | static_cast<unsigned char>(text[1]);
        return true;
    }
    long long value = 0;
    if (!ReadNumber(text, 0, 0xFFFF, value)) {
        error = "CODE must be two characters (such as 12) or a number up to 0xFFFF (such as 0x3132), not '" + text +
                "'";
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

bool TakePositionals(const CommandInfo& info, const std::vector<std::string>& words, KoruArguments& out,
                     std::string& error) {
    const std::size_t n = words.size();
    auto count = [&](std::size_t low, std::size_t high, const char* form) {
        if (n >= low && n <= high) return true;
        error = std::string("usage: koru ") + CommandWord(info.command) + form;
        return false;
    };
    switch (info.shape) {
        case Shape::None:
            return count(0, 0, info.takesOper ? " [--oper ID]" : "");
        case Shape::Amount:
            return count(1, 1, " AMOUNT [--oper ID]") && ReadAmount(words[0], "AMOUNT", out.amount, error);
        case Shape::Cashback:
            return count(2, 2, " TOTAL PURCHASE [--oper ID]") && ReadAmount(words[0], "TOTAL", out.amount, error) &&
                   ReadAmount(words[1], "PURCHASE", out.purchaseAmount, error);
        case Shape::Transfer: {
            if (!count(7, 9, " OPERID TYPE1 AMOUNT1 TYPE2 AMOUNT2 TYPE3 AMOUNT3 [DATA [DETAILS]]")) return false;
            const std::size_t operLength = Characters(words[0]);
            if (operLength < 1 || operLength > 4) {
                error = "OPERID must have 1 to 4 characters, not '" + words[0] + "'";
                return false;
            }
            out.operId = words[0];
            static const char* const typeNames[] = {"TYPE1", "TYPE2", "TYPE3"};
            static const char* const amountNames[] = {"AMOUNT1", "AMOUNT2", "AMOUNT3"};
            for (int i = 0; i < 3; ++i) {
                if (!ReadType(words[1 + 2 * i], typeNames[i], out.types[i], error)) return false;
                if (!ReadAmount(words[2 + 2 * i], amountNames[i], out.amounts[i], error)) return false;
            }
            if (n > 7) out.data = words[7];
            if (n > 8) out.details = words[8];
            if (Characters(out.data) > 40) {
                error = "DATA holds at most 40 characters";
                return false;
            }
            if (Characters(out.details) > 512) {
                error = "DETAILS holds at most 512 characters";
                return false;
            }
            return true;
        }
        case Shape::Admin:
            return count(1, 1, " CODE [--oper ID]") && ReadAdminCode(words[0], out.adminCode, error);
        case Shape::Op2: {
            if (!count(1, 1, " OP2")) return false;
            long long value = 0;
            if (!ReadNumber(words[0], 0, 32767, value)) {
                error = "OP2 must be a number from 0 to 32767 (1 asks for the backup solution), not '" + words[0] + "'";
                return false;
            }
            out.op2 = static_cast<std::int16_t>(value);
            return true;
        }
        case Shape::Text: {
            if (!count(1, 1, " TEXT")) return false;
            const std::size_t length = Characters(words[0]);
            if (length < 2 || length > 1027) {
                error = "TEXT must have 2 to 1027 characters: the two-character iCode, then the data";
                return false;
            }
            out.sendText = words[0];
            return true;
        }
        case Shape::DemoAmount:
            out.amount = DEMO_DEFAULT_AMOUNT;
            return count(0, 1, " [AMOUNT]") && (n == 0 || ReadAmount(words[0], "AMOUNT", out.amount, error));
    }
    return false;
}

}  // namespace

const char* CommandWord(KoruCommand command) {
    for (const auto& [word, info] : Commands()) {
        if (info.command == command) return word.c_str();
    }
    return "?";
}

bool ParseArguments(const std::vector<std::string>& args, KoruArguments& out, std::string& error) {
    out = KoruArguments{};
    const CommandInfo* info = nullptr;
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            if (info == nullptr) {
                const auto found = Commands().find(a);
                if (found == Commands().end()) {
                    error = "unknown command '" + a + "'";
                    return false;
                }
                info = &found->second;
                out.command = info->command;
            } else {
                words.push_back(a);
            }
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            out.help = true;
            return true;
        } else if (a == "--json") {
            out.json = true;
        } else if (a == "-C") {
            if (!hasValue || args[i + 1].empty()) {
                error = "-C needs a folder";
                return false;
            }
            out.directory = args[++i];
        } else if (a == "--timeout") {
            long long seconds = 0;
            if (!hasValue || args[i + 1].find_first_not_of("0123456789") != std::string::npos ||
                !ReadNumber(args[i + 1], 1, 86400, seconds)) {
                error = "--timeout needs a number of seconds from 1 to 86400";
                return false;
            }
            out.timeoutSeconds = static_cast<int>(seconds);
            ++i;
        } else if (a == "--oper") {
            if (info == nullptr || !info->takesOper) {
                error = info == nullptr ? "--oper belongs after the command"
                                        : std::string("'") + CommandWord(info->command) + "' takes no --oper";
                return false;
            }
            if (!hasValue) {
                error = "--oper needs an operator id of up to 4 characters";
                return false;
            }
            if (Characters(args[i + 1]) > 4) {
                error = "--oper takes an operator id of up to 4 characters, not '" + args[i + 1] + "'";
                return false;
            }
            out.haveOperId = true;
            out.operId = args[++i];
        } else {
            error = "unknown option '" + a + "'";
            return false;
        }
    }
    if (info == nullptr) {
        error = "no command given";
        return false;
    }
    return TakePositionals(*info, words, out, error);
}
