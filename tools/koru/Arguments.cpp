/*
 * Turns the words of a command line, or of one line of a session, into a filled-in argument record
 * or an error text. Both entry points look the command up in one static table, sort the remaining
 * words into options and positionals, and parse the positionals last, by the form the table gives
 * for that command. Input that cannot be read fails with an error; a readable value that the
 * control would refuse or alter is kept and adds a warning instead. A session line has to be split
 * into words before it is parsed, and it inherits a few settings from the session's own arguments.
 */
#include "Arguments.h"

#include <map>

namespace {

// The form of a command's positional words; it picks the case in TakePositionals that counts and
// converts them.
enum class Shape {
    None,        // open, balance, close
    Amount,      // AMOUNT
    Cashback,    // TOTAL PURCHASE
    Transfer,    // OPERID TYPE1 AMOUNT1 TYPE2 AMOUNT2 TYPE3 AMOUNT3 [DATA [DETAILS]]
    Admin,       // CODE
    Op2,         // OP2
    Text,        // TEXT
    DemoAmount,  // [AMOUNT]
    Sleep,       // MS
};

// One row of the command table. The two place flags are independent: "sleep" and "close" exist
// only in a session, "demo", "last" and "session" only on the command line.
struct CommandInfo {
    KoruCommand command;
    Shape shape;
    // Whether --oper is accepted. It is false for "transfer", which takes its operator id as the
    // first positional.
    bool takesOper;
    bool onCommandLine;  // may stand on koru's own command line
    bool inSession;      // may stand on a line of a session
};

// Built on the first call and kept until the program ends, so pointers to its entries and to its
// key strings stay valid after a lookup.
const std::map<std::string, CommandInfo>& Commands() {
    static const std::map<std::string, CommandInfo> table = {
        {"open", {KoruCommand::Open, Shape::None, false, true, true}},
        {"purchase", {KoruCommand::Purchase, Shape::Amount, true, true, true}},
        {"return", {KoruCommand::Return, Shape::Amount, true, true, true}},
        {"reversal", {KoruCommand::Reversal, Shape::Amount, true, true, true}},
        {"withdraw", {KoruCommand::Withdraw, Shape::Amount, true, true, true}},
        {"deposit", {KoruCommand::Deposit, Shape::Amount, true, true, true}},
        {"tips", {KoruCommand::Tips, Shape::Amount, true, true, true}},
        {"authorisation", {KoruCommand::Authorisation, Shape::Amount, true, true, true}},
        {"capture", {KoruCommand::Capture, Shape::Amount, true, true, true}},
        {"cashback", {KoruCommand::Cashback, Shape::Cashback, true, true, true}},
        {"transfer", {KoruCommand::Transfer, Shape::Transfer, false, true, true}},
        {"admin", {KoruCommand::Admin, Shape::Admin, true, true, true}},
        {"balance", {KoruCommand::Balance, Shape::None, true, true, true}},
        {"device-attribute", {KoruCommand::DeviceAttribute, Shape::Op2, false, true, true}},
        {"send-data", {KoruCommand::SendData, Shape::Text, false, true, true}},
        {"demo", {KoruCommand::Demo, Shape::DemoAmount, false, true, false}},
        {"last", {KoruCommand::Last, Shape::None, false, true, false}},
        {"session", {KoruCommand::Session, Shape::None, false, true, false}},
        {"sleep", {KoruCommand::Sleep, Shape::Sleep, false, false, true}},
        {"close", {KoruCommand::Close, Shape::None, false, false, true}},
    };
    return table;
}

// Characters as the control counts them (one per code point; the texts are UTF-8).
std::size_t Characters(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts
        // as one character.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

// A whole number as a till hands it to a 32-bit parameter: an optional '-', then decimal
// digits or "0x" and hexadecimal digits; false for anything else or a value outside
// [low, high].
bool ReadNumber(const std::string& text, long long low, long long high, long long& value) {
    std::size_t at = 0;
    // The sign is taken before the base prefix, so "-0x10" reads as -16.
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) at = 1;
    int base = 10;
    // At least one character must follow the prefix. A bare "0x" stays decimal and then fails on
    // the 'x'.
    if (text.size() > at + 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        at += 2;
        base = 16;
    }
    // Refuses an empty text and a lone "-".
    if (at >= text.size()) return false;
    long long magnitude = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        // The magnitude is at most 2^40 before this step, so even times 16 plus 15 it stays far
        // inside a long long.
        magnitude = magnitude * base + digit;
        // Far beyond any 32-bit value already: stop before the sum can overflow.
        if (magnitude > (1LL << 40)) return false;
    }
    // The value is written even when the range check then fails, so callers may use it only after
    // a true result.
    value = negative ? -magnitude : magnitude;
    return value >= low && value <= high;
}

// Fixed 32-bit limits rather than those of the platform's long; they make the narrowing cast in
// ReadLong lossless.
constexpr long long LONG_MIN_VALUE = -2147483648LL;
constexpr long long LONG_MAX_VALUE = 2147483647LL;

// Hexadecimal is read as a magnitude, not as a bit pattern: "0xFFFFFFFF" is 4294967295 and is
// refused, while -1 is written "-1" or "-0x1". On failure `out` keeps its value.
bool ReadLong(const std::string& text, const char* name, std::int32_t& out, std::string& error) {
    long long value = 0;
    if (!ReadNumber(text, LONG_MIN_VALUE, LONG_MAX_VALUE, value)) {
        error = std::string(name) + " must be a whole number (decimal, or hexadecimal after 0x) from -2147483648 to " +
                "2147483647, not '" + text + "'";
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

// Any text of exactly two bytes is taken as characters before a number is tried: "12" becomes 0x31
// << 8 | 0x32 = 0x3132, not twelve. Twelve itself needs another length, such as "012" or "0xC".
bool ReadAdminCode(const std::string& text, std::int32_t& out, std::string& error) {
    if (text.size() == 2) {
        // Without the unsigned casts, a byte above 0x7F could be sign-extended and spoil the upper
        // bits of the code.
        out = (static_cast<unsigned char>(text[0]) << 8) | static_cast<unsigned char>(text[1]);
        return true;
    }
    long long value = 0;
    // The search for '-' also refuses a negative zero such as "-00", which would pass the range
    // check as 0.
    if (text.find('-') != std::string::npos || !ReadNumber(text, 0, 0xFFFF, value)) {
        error = "CODE must be two characters (such as 12) or a number up to 0xFFFF (such as 0x3132), not '" + text +
                "'";
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

// The control refuses a negative amount rather than let the terminal read it as one above 2^31.
bool WarnAboutAmount(const char* name, std::int32_t amount, KoruArguments& out) {
    if (amount < 0) {
        out.warnings.push_back(std::string(name) + " is below 0: the control refuses the call (error 7030)");
    }
    // The result is true even after a warning, so the call can stand at the end of an && chain
    // without failing the parse.
    return true;
}

// Runs once every field of the transfer is stored. It only adds warnings, so one command can
// collect several of them and still be parsed.
void WarnAboutTransfer(KoruArguments& out) {
    const std::size_t operLength = Characters(out.operId);
    if (operLength < 1 || operLength > 4) {
        out.warnings.push_back("OPERID has " + std::to_string(operLength) +
                               " characters, not 1 to 4: the control refuses the call (E_INVALIDARG)");
    }
    static const char* const typeNames[] = {"TYPE1", "TYPE2", "TYPE3"};
    static const char* const amountNames[] = {"AMOUNT1", "AMOUNT2", "AMOUNT3"};
    for (int i = 0; i < 3; ++i) {
        WarnAboutAmount(amountNames[i], out.amounts[i], out);
        if (out.types[i] < 0 || out.types[i] > 255) {
            out.warnings.push_back(std::string(typeNames[i]) + " is outside 0 to 255: the control refuses the call (" +
                                   "error 3001)");
        }
    }
    if (Characters(out.data) > 40) {
        out.warnings.push_back("DATA longer than 40 characters: the control leaves it out");
    }
    if (Characters(out.details) > 512) {
        out.warnings.push_back("DETAILS longer than 512 characters: the control leaves it out");
    }
}

// Checks the number of words first and then converts them, so no case indexes a word that is not
// there. On failure `out` may already hold some of the values.
bool TakePositionals(const CommandInfo& info, const std::vector<std::string>& words, bool session, KoruArguments& out,
                     std::string& error) {
    const std::size_t n = words.size();
    // Accepts low to high words, both included; otherwise it builds the usage line, without the
    // leading "koru" in a session, where the command stands alone.
    auto count = [&](std::size_t low, std::size_t high, const char* form) {
        if (n >= low && n <= high) return true;
        error = std::string("usage: ") + (session ? "" : "koru ") + CommandWord(info.command) + form;
        return false;
    };
    switch (info.shape) {
        case Shape::None:
            return count(0, 0, info.takesOper ? " [--oper ID]" : "");
        case Shape::Amount:
            // The && order matters: words[0] exists only once count() has passed, and the amount
            // is worth a warning only once it has been read.
            return count(1, 1, " AMOUNT [--oper ID]") && ReadLong(words[0], "AMOUNT", out.amount, error) &&
                   WarnAboutAmount("AMOUNT", out.amount, out);
        case Shape::Cashback:
            return count(2, 2, " TOTAL PURCHASE [--oper ID]") && ReadLong(words[0], "TOTAL", out.amount, error) &&
                   ReadLong(words[1], "PURCHASE", out.purchaseAmount, error) &&
                   WarnAboutAmount("TOTAL", out.amount, out) && WarnAboutAmount("PURCHASE", out.purchaseAmount, out);
        case Shape::Transfer: {
            if (!count(7, 9, " OPERID TYPE1 AMOUNT1 TYPE2 AMOUNT2 TYPE3 AMOUNT3 [DATA [DETAILS]]")) return false;
            out.operId = words[0];
            static const char* const typeNames[] = {"TYPE1", "TYPE2", "TYPE3"};
            static const char* const amountNames[] = {"AMOUNT1", "AMOUNT2", "AMOUNT3"};
            for (int i = 0; i < 3; ++i) {
                // Types and amounts alternate after OPERID: i = 0 reads words 1 and 2, i = 2 reads
                // words 5 and 6.
                if (!ReadLong(words[1 + 2 * i], typeNames[i], out.types[i], error)) return false;
                if (!ReadLong(words[2 + 2 * i], amountNames[i], out.amounts[i], error)) return false;
            }
            if (n > 7) out.data = words[7];
            if (n > 8) out.details = words[8];
            WarnAboutTransfer(out);
            return true;
        }
        case Shape::Admin:
            return count(1, 1, " CODE [--oper ID]") && ReadAdminCode(words[0], out.adminCode, error);
        case Shape::Op2: {
            if (!count(1, 1, " OP2")) return false;
            long long value = 0;
            // "-0" would read as 0 and pass the range, so any '-' is refused beforehand. The upper
            // limit of 32767 keeps the cast to 16 bits lossless.
            if (words[0].find('-') != std::string::npos || !ReadNumber(words[0], 0, 32767, value)) {
                error = "OP2 must be a number from 0 to 32767 (1 asks for the backup solution), not '" + words[0] + "'";
                return false;
            }
            out.op2 = static_cast<std::int16_t>(value);
            return true;
        }
        case Shape::Text: {
            if (!count(1, 1, " TEXT")) return false;
            out.sendText = words[0];
            const std::size_t length = Characters(out.sendText);
            if (length < 2 || length > 1027) {
                out.warnings.push_back("TEXT has " + std::to_string(length) +
                                       " characters, not 2 to 1027 (the iCode, then the data): the control refuses it");
            }
            return true;
        }
        case Shape::DemoAmount:
            // Set before the optional word is read, so it stands when no AMOUNT is given.
            out.amount = DEMO_DEFAULT_AMOUNT;
            return count(0, 1, " [AMOUNT]") && (n == 0 || ReadLong(words[0], "AMOUNT", out.amount, error));
        case Shape::Sleep: {
            if (!count(1, 1, " MS")) return false;
            long long value = 0;
            // The limit is 24 hours (24 * 3600 * 1000 ms), which fits the 32-bit field.
            if (words[0].find('-') != std::string::npos || !ReadNumber(words[0], 0, 86400000, value)) {
                error = "MS must be a number of milliseconds from 0 to 86400000, not '" + words[0] + "'";
                return false;
            }
            out.sleepMs = static_cast<std::int32_t>(value);
            return true;
        }
    }
    return false;
}

// A word that starts with '-' and a digit is a number (a negative amount), never an option.
bool IsOption(const std::string& word) {
    // A lone "-" is too short to be an option and counts as a positional.
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// Reads the id from the word after args[i] and leaves `i` on it, so the caller's loop goes on
// behind it. That word is taken whatever it looks like, even if it starts with '-'.
bool TakeOperId(const CommandInfo* info, const std::vector<std::string>& args, std::size_t& i, KoruArguments& out,
                std::string& error) {
    if (info == nullptr || !info->takesOper) {
        error = info == nullptr ? "--oper belongs after the command"
                                : std::string("'") + CommandWord(info->command) + "' takes no --oper";
        return false;
    }
    if (i + 1 >= args.size()) {
        error = "--oper needs an operator id";
        return false;
    }
    out.haveOperId = true;
    out.operId = args[++i];
    const std::size_t length = Characters(out.operId);
    if (length == 0) out.warnings.push_back("operator id empty: the control sends four spaces");
    if (length > 4) out.warnings.push_back("operator id longer than 4 characters: the control sends the first 4");
    return true;
}

// A known command in the wrong place gets the same error as an unknown one, for example "sleep" on
// the command line. On success `info` points into the static table.
bool FindCommand(const std::string& word, bool session, const CommandInfo*& info, std::string& error) {
    const auto found = Commands().find(word);
    if (found == Commands().end() || !(session ? found->second.inSession : found->second.onCommandLine)) {
        error = "unknown command '" + word + "'";
        return false;
    }
    info = &found->second;
    return true;
}

}  // namespace

const char* CommandWord(KoruCommand command) {
    // The binding must stay a reference: the returned pointer belongs to the table's key, and a
    // copy would be gone on return.
    for (const auto& [word, info] : Commands()) {
        if (info.command == command) return word.c_str();
    }
    return "?";
}

bool IsPayment(KoruCommand command) {
    switch (command) {
        case KoruCommand::Purchase:
        case KoruCommand::Return:
        case KoruCommand::Reversal:
        case KoruCommand::Withdraw:
        case KoruCommand::Deposit:
        case KoruCommand::Tips:
        case KoruCommand::Authorisation:
        case KoruCommand::Capture:
        case KoruCommand::Cashback:
        case KoruCommand::Transfer:
            return true;
        // A command added to the enum counts as no payment until it is listed above.
        default:
            return false;
    }
}

bool ParseArguments(const std::vector<std::string>& args, KoruArguments& out, std::string& error) {
    out = KoruArguments{};
    const CommandInfo* info = nullptr;
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        // After "--" every word is positional, so a text that begins with '-' can be passed.
        if (optionsEnded || !IsOption(a)) {
            // The first positional is the command and later ones are its values. General options
            // may stand on either side of it, but --oper needs the command to be known.
            if (info == nullptr) {
                if (!FindCommand(a, false, info, error)) return false;
                out.command = info->command;
            } else {
                words.push_back(a);
            }
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            // Returns before the check for a command, so "--help" works alone and the words after
            // it are not examined. An error in an earlier word still comes first.
            out.help = true;
            return true;
        } else if (a == "--version") {
            out.version = true;
            return true;
        } else if (a == "--json") {
            out.json = true;
        } else if (a == "--show-card-data") {
            out.showCardData = true;
        } else if (a == "-C") {
            if (!hasValue || args[i + 1].empty()) {
                error = "-C needs a folder";
                return false;
            }
            out.directory = args[++i];
        } else if (a == "--timeout") {
            long long seconds = 0;
            // The digits-only test excludes the sign and the "0x" form that ReadNumber would
            // accept. An empty value passes that test and is refused by ReadNumber.
            if (!hasValue || args[i + 1].find_first_not_of("0123456789") != std::string::npos ||
                !ReadNumber(args[i + 1], 1, 86400, seconds)) {
                error = "--timeout needs a number of seconds from 1 to 86400";
                return false;
            }
            out.timeoutSeconds = static_cast<int>(seconds);
            ++i;
        } else if (a == "--oper") {
            if (!TakeOperId(info, args, i, out, error)) return false;
        } else {
            error = "unknown option '" + a + "'";
            return false;
        }
    }
    if (info == nullptr) {
        error = "no command given";
        return false;
    }
    // Converted only after the loop, so --oper may stand before, between or after the values.
    return TakePositionals(*info, words, false, out, error);
}

bool ParseSessionCommand(const std::vector<std::string>& words, const KoruArguments& session, KoruArguments& out,
                         std::string& error) {
    // Starts from defaults and copies just these four settings, so nothing else from the session's
    // own arguments, such as an operator id, reaches the command.
    out = KoruArguments{};
    out.directory = session.directory;
    out.json = session.json;
    out.timeoutSeconds = session.timeoutSeconds;
    out.showCardData = session.showCardData;
    if (words.empty()) {
        error = "no command given";
        return false;
    }
    const CommandInfo* info = nullptr;
    if (!FindCommand(words[0], true, info, error)) return false;
    out.command = info->command;
    std::vector<std::string> positionals;
    bool optionsEnded = false;
    // The command has to be the first word here, and of the options only "--" and --oper are
    // accepted; the general ones were settled when the session began.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (optionsEnded || !IsOption(w)) {
            positionals.push_back(w);
        } else if (w == "--") {
            optionsEnded = true;
        } else if (w == "--oper") {
            if (!TakeOperId(info, words, i, out, error)) return false;
        } else {
            error = "unknown option '" + w + "'";
            return false;
        }
    }
    return TakePositionals(*info, positionals, true, out, error);
}

// Splits roughly as a shell does: quotes group, a backslash takes the next character literally,
// and adjacent pieces join, so a"b c"d is the one word ab cd. Nothing is expanded.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::string word;
    // Kept apart from word.empty() so that a quoted empty string still yields a word.
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Tested before the backslash, which is therefore an ordinary character inside single
        // quotes.
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            // Handled before the double-quote state, so \" inside double quotes does not close
            // them. A backslash at the very end of the line has nothing to escape and is kept as
            // it is.
            word += line[++i];
            inWord = true;
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // Runs of blanks add no empty words. '\r' counts as a blank, so a line ending in CR LF
            // leaves no stray character on its last word.
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0) {
        error = std::string("a ") + (quote == '"' ? "double" : "single") + " quote is not closed";
        return false;
    }
    // The last word has no blank after it to end it, so it is added here.
    if (inWord) words.push_back(word);
    return true;
}
