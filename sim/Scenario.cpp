/*
 * Turns script text into an ordered list of rules and finds the rule that answers a message. The
 * script comes from the fixed texts below, joined by NamedText, or from a file read by Load; both
 * go through Parse, so built-in scripts obey the same syntax. Parse expands escapes in triggers
 * but keeps step arguments as written, and {names} pass through for whoever runs the steps.
 * RuleFor and StartRule return pointers into rules, which hold only while that vector is
 * unchanged.
 */
#include "sim/Scenario.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

const char kOpen[] =
    "# The open: the device attributes message is answered with a local mode message.\n"
    "on a\n"
    "send D 000\n";

// The host step decides the branch: after I15 the three steps marked with it run, after I11 the
// other three. The I14 message is sent in both cases.
const char kApprovedPurchase[] =
    "on Q\n"
    "send A00 SETT INN KORT\n"
    "send A00 VENNLIGST VENT\n"
    "host 030 0200{amount}\n"
    "send I1420000000\n"
    "if I15 send A00 AVVIST\n"
    "if I15 send B0 0KUNDENS KVITTERING{FS}BELOP {amount}{FS}AVVIST{FS}\n"
    "if I15 send D  03;{time};0;{session};{stan};0000;{amount};;\n"
    "if I11 send A00 GODKJENT\n"
    "if I11 send B0 0KUNDENS KVITTERING{FS}KORT ************1234{FS}BELOP {amount}{FS}GODKJENT{FS}\n"
    "if I11 send D 003************1234;{time};1;{session};{stan};1234;{amount};;\n";

// No step has a condition, so the purchase is declined whatever the host answers.
const char kDeclinedPurchase[] =
    "on Q\n"
    "send A00 SETT INN KORT\n"
    "host 030 0200{amount}\n"
    "send I1420000000\n"
    "send A00 AVVIST\n"
    "send B0 0KUNDENS KVITTERING{FS}BELOP {amount}{FS}AVVIST{FS}\n"
    "send D  03************1234;{time};1;{session};{stan};0000;{amount};;\n";

const char kHostDownPurchase[] =
    "on Q\n"
    "send A00 SETT INN KORT\n"
    "host 030 0200{amount}\n"
    "# The host is expected to be unreachable, so the relay answers I15.\n"
    "if I11 fail the host answered although it should be down\n"
    "send I1420000000\n"
    "send A00 AVVIST\n"
    "send D  03;{time};0;{session};{stan};0000;{amount};;\n";

const char kPlainAdministration[] =
    "on S\n"
    "send D 000;{time};0;{session};;;;;\n";

const char kReconciliation[] =
    "on S\n"
    "send A00 AVSTEMMING\n"
    "send I0110000000TERMINAL 12345678{FS}DATO {time}{FS}\n"
    "send I0120000000KJOP 0001 00000012500{FS}SUM 00000012500{FS}\n"
    "send D 000;{time};0;{session};;;;;\n";

const char kBusyOpen[] =
    "# During the open the terminal asks its host on its own, outside any transaction of\n"
    "# the cash register, and never ends that traffic with I14: the session stays busy.\n"
    "on a\n"
    "host 030 0800BUSY\n"
    "send D 000\n";

// The fault step stands after the answer to the open, so the fault is set only once that answer
// has been sent.
std::string OpenThenFault(const char* fault) {
    return std::string("on a\nsend D 000\nfault ") + fault + "\n";
}

// The casts matter: isspace is undefined for negative char values, such as the bytes of non-ASCII
// text. A carriage return counts as space, so files with CRLF line ends parse too.
std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool KnownVerb(const std::string& v) {
    // Parse takes "on" and "if" before it asks here, so they are left out; a second "if", or an
    // "on", behind an "if" is therefore an unknown step.
    return v == "send" || v == "expect" || v == "delay" || v == "fault" || v == "host" || v == "fail";
}

}  // namespace

std::vector<std::string> Scenario::Names() {
    return {"approved", "declined", "host-down", "reconciliation", "busy", "nak-recovery", "no-answer", "silent"};
}

std::string Scenario::NamedText(const std::string& name) {
    if (name == "approved") return std::string(kOpen) + kApprovedPurchase + kPlainAdministration;
    if (name == "declined") return std::string(kOpen) + kDeclinedPurchase + kPlainAdministration;
    if (name == "host-down") return std::string(kOpen) + kHostDownPurchase + kPlainAdministration;
    if (name == "reconciliation") return std::string(kOpen) + kApprovedPurchase + kReconciliation;
    if (name == "busy") return std::string(kBusyOpen) + kApprovedPurchase + kPlainAdministration;
    if (name == "nak-recovery") return OpenThenFault("nak 1") + kApprovedPurchase + kPlainAdministration;
    if (name == "no-answer") return OpenThenFault("no-ack 4") + kApprovedPurchase + kPlainAdministration;
    if (name == "silent") return OpenThenFault("silence") + kApprovedPurchase + kPlainAdministration;
    return "";
}

bool Scenario::Load(const std::string& nameOrFile, Scenario& out, std::string& error) {
    // A built-in name wins over a file of the same name; a path such as ./busy reaches the file.
    if (Named(nameOrFile, out)) return true;
    std::ifstream file(nameOrFile);
    if (!file) {
        error = "no scenario or file named '" + nameOrFile + "'";
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    if (Parse(text.str(), out, error)) return true;
    error = nameOrFile + ": " + error;
    return false;
}

bool Scenario::Named(const std::string& name, Scenario& out) {
    const std::string text = NamedText(name);
    std::string error;
    // Parse accepts an empty text as a script without rules, so it is refused here first.
    return !text.empty() && Parse(text, out, error);
}

bool Scenario::Parse(const std::string& text, Scenario& out, std::string& error) {
    // Rules of an earlier parse go first. After a failure out keeps the rules read before the bad
    // line, so only a true result means a complete script.
    out.rules.clear();
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find(' ');
        std::string verb = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "on") {
            if (Trim(rest).empty()) {
                error = "line " + std::to_string(number) + ": 'on' needs a message prefix or 'start'";
                return false;
            }
            out.rules.push_back(ScenarioRule{ExpandEscapes(Trim(rest)), {}});
            continue;
        }
        ScenarioStep step;
        step.line = number;
        if (verb == "if") {
            const std::size_t sp = rest.find(' ');
            if (sp == std::string::npos) {
                error = "line " + std::to_string(number) + ": 'if PREFIX STEP' expected";
                return false;
            }
            // For "if I15 send A00 AVVIST" the condition becomes I15, the verb send and the
            // argument "A00 AVVIST".
            step.condition = rest.substr(0, sp);
            rest = Trim(rest.substr(sp + 1));
            const std::size_t vs = rest.find(' ');
            verb = rest.substr(0, vs);
            rest = vs == std::string::npos ? "" : rest.substr(vs + 1);
        }
        if (!KnownVerb(verb)) {
            error = "line " + std::to_string(number) + ": unknown step '" + verb + "'";
            return false;
        }
        // Checked here so that a bad number is reported with its line: -5 and 1.5 are refused, as
        // is a bare "delay".
        if (verb == "delay" && (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos)) {
            error = "line " + std::to_string(number) + ": 'delay MILLISECONDS' expected";
            return false;
        }
        step.verb = verb;
        step.argument = rest;
        // Steps ahead of the first "on" go into a start rule made for them.
        if (out.rules.empty()) out.rules.push_back(ScenarioRule{"start", {}});
        out.rules.back().steps.push_back(step);
    }
    return true;
}

const ScenarioRule* Scenario::RuleFor(const std::string& message) const {
    const ScenarioRule* best = nullptr;
    for (const auto& rule : rules) {
        if (rule.trigger == "start") continue;
        if (message.compare(0, rule.trigger.size(), rule.trigger) != 0) continue;
        // Strictly longer: of triggers Q and Q1 a message Q12 takes Q1, and of two equal triggers
        // the earlier rule wins.
        if (!best || rule.trigger.size() > best->trigger.size()) best = &rule;
    }
    return best;
}

const ScenarioRule* Scenario::StartRule() const {
    for (const auto& rule : rules)
        if (rule.trigger == "start") return &rule;
    return nullptr;
}

// Works in one pass, so expanded text is not looked at again: two backslashes before x41 give the
// literal text \x41. A backslash that starts no known escape is copied as it is.
std::string ExpandEscapes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const char n = text[i + 1];
            if (n == 'x' && i + 3 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
                out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
                i += 3;
                continue;
            }
            if (n == '\\') { out += '\\'; ++i; continue; }
            if (n == 't') { out += '\t'; ++i; continue; }
            if (n == 'n') { out += '\n'; ++i; continue; }
        }
        if (text.compare(i, 4, "{FS}") == 0) {
            out += '\x1C';
            i += 3;
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace sim
