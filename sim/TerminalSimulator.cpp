/*
 * Runs a scripted peer: a channel puts what it receives into the inbox, and one script thread
 * takes items from there, acknowledges them and runs the matching rule's steps. While a step
 * waits, other messages go to m_deferred and injected steps to m_injected, and ScriptThread works
 * through both queues before it waits for new input. Steps return false to end their rule, and
 * waits also end once m_stop is set. Start creates the channel before the thread, and Stop
 * destroys it only after the thread has ended.
 */
#include "sim/TerminalSimulator.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "sim/RouterChannel.h"
#include "sim/SerialChannel.h"

namespace sim {

const char TerminalSimulator::kStatusResponse[] = "b0012345678000001" "0100";

namespace {

// True when the message starts with one of the prefixes separated by bars. "I11|I15" is tried as
// "I11", then as "I15"; the last one has no bar after it and ends the loop. An alternative that
// expands to nothing matches any message.
bool MatchesAny(const std::string& message, const std::string& alternatives) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = alternatives.find('|', start);
        const std::string prefix =
            ExpandEscapes(alternatives.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (message.compare(0, prefix.size(), prefix) == 0) return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

// All or nothing: a message too short for the whole field gives the fallback, never a partial
// value. For position 25 and width 2 it needs at least 27 characters.
std::string Field(const std::string& message, std::size_t pos, std::size_t width, const char* fallback) {
    if (message.size() < pos + width) return fallback;
    return message.substr(pos, width);
}

bool IsNumber(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

TerminalSimulator::TerminalSimulator(TerminalOptions options) : m_options(std::move(options)) {
    if (!m_options.haveScenario) Scenario::Named("approved", m_options.scenario);
}

TerminalSimulator::~TerminalSimulator() { Stop(); }

bool TerminalSimulator::Start() {
    // The inbox is shut down for good by Stop, so an object runs once.
    if (m_started || m_stop) return false;
    if (m_options.link == TerminalLink::Serial)
        m_channel = std::make_unique<SerialChannel>(m_inbox, m_record, m_options.lineNoiseOneIn, m_options.lineNoiseSeed);
    else
        m_channel = std::make_unique<RouterChannel>(m_inbox, m_record, m_options.routerPort);
    // A failed start leaves both flags false, so Start may be called again; only a completed Stop
    // rules that out.
    if (!m_channel->Start()) {
        m_channel.reset();
        return false;
    }
    m_stop = false;
    m_started = true;
    m_thread = std::thread(&TerminalSimulator::ScriptThread, this);
    return true;
}

void TerminalSimulator::Stop() {
    // Makes a second call harmless, which matters because the destructor calls Stop even after an
    // explicit one.
    if (!m_started) return;
    // Set before the inbox is shut down, so the script thread sees the stop when it wakes and does
    // not record the broken-off work as a failure.
    m_stop = true;
    m_inbox.Shutdown();
    // The channel goes first so a Send blocked on the line returns.
    m_channel->Stop();
    if (m_thread.joinable()) m_thread.join();
    // The script thread uses m_channel without a lock, so the object must live until the join is
    // done.
    m_channel.reset();
    m_started = false;
}

std::string TerminalSimulator::Stan() const {
    char text[16];
    // Six digits of session count and a fixed tail: session 7 gives "000007654321". The remainder
    // keeps the width at twelve when the count passes 999999.
    std::snprintf(text, sizeof text, "%06u%06u", m_session.load() % 1000000, 654321u);
    return text;
}

std::size_t TerminalSimulator::UnseenDamageCount() const {
    // The link option decides which class Start created, so this test must come before the cast.
    // Without a channel, before Start or after Stop, the count reads 0.
    if (!m_channel || m_options.link != TerminalLink::Serial) return 0;
    return static_cast<SerialChannel*>(m_channel.get())->UnseenDamageCount();
}

std::size_t TerminalSimulator::LineNoiseCount() const {
    if (!m_channel || m_options.link != TerminalLink::Serial) return 0;
    return static_cast<SerialChannel*>(m_channel.get())->NoiseCount();
}

std::string TerminalSimulator::SlavePath() const {
    return m_channel && m_options.link == TerminalLink::Serial ? m_channel->Endpoint() : "";
}

int TerminalSimulator::Port() const {
    if (!m_channel || m_options.link != TerminalLink::Router) return 0;
    return static_cast<RouterChannel*>(m_channel.get())->Port();
}

// The flag tells TakeArrival that these are steps to run and not a message from the line.
void TerminalSimulator::Inject(const std::string& steps) { m_inbox.Push(steps, true); }

void TerminalSimulator::Fail(const std::string& text) { m_record.Add(SimEntry::Kind::Failure, text); }

bool TerminalSimulator::WaitStoppable(int ms) {
    // The inbox is the only thing the script thread waits on; a delay must not swallow
    // what arrives meanwhile, so it is taken and set aside.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // True means the full time passed, false that Stop was called. Responses that arrive during
    // the delay are dropped; other messages wait in m_deferred for a later step or rule.
    while (!m_stop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return true;
        std::string message;
        if (TakeArrival(message, static_cast<int>(left)) && message[0] != '[') m_deferred.push_back(message);
    }
    return false;
}

// Takes the next message from the cash register, or parks injected steps for later.
// Every message but a response is acknowledged here, once, as it arrives.
bool TerminalSimulator::TakeArrival(std::string& message, int timeoutMs, bool stopAtInjected) {
    // The end is fixed once and the rest worked out again on each round, so injected steps or
    // empty messages can't stretch the wait. A negative timeout waits without limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = -1;
        if (timeoutMs >= 0) {
            left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left < 0) left = 0;
        }
        InboxItem item;
        if (!m_inbox.Wait(item, left)) return false;
        if (item.injected) {
            m_injected.push_back(item.data);
            // Only the idle script loop asks for this, as it can run the steps at once. Inside a
            // rule the wait goes on, and the steps stay parked until that rule is finished.
            if (stopAtInjected) return false;
            continue;
        }
        message = item.data;
        // Callers read message[0] without a check, so an empty message must not get past this
        // point.
        if (message.empty()) {
            Fail("empty message from the cash register");
            continue;
        }
        Arrived(message);
        return true;
    }
}

void TerminalSimulator::Arrived(const std::string& message) {
    // Comes before the silence check, so transfers are counted even when nothing is answered, and
    // before the acknowledgement, so Stan is up to date when "[00]" goes out.
    Remember(message);
    if (message[0] == '[' || m_silent) return;
    if (m_channel->Send("[00]"))
        m_record.Add(SimEntry::Kind::Sent, "[00]");
    else if (!m_stop)
        Fail("acknowledgement [00] not delivered");
}

void TerminalSimulator::Remember(const std::string& message) {
    // Runs on arrival and not when the rule starts: a 'Q' message that is deferred in the middle
    // of a rule already changes what {amount} and {stan} give in that rule's later steps.
    if (message[0] == 'Q') {
        m_lastTransfer = message;
        ++m_session;
    } else if (message[0] == 'S') {
        m_lastAdministration = message;
        ++m_session;
    }
}

void TerminalSimulator::ScriptThread() {
    if (const ScenarioRule* start = m_options.scenario.StartRule()) RunSteps(start->steps, "start");
    while (!m_stop) {
        // Injected steps go first, then deferred messages in order of arrival, and only then the
        // inbox. Text that does not parse is recorded as a failure and the loop goes on.
        if (!m_injected.empty()) {
            const std::string text = m_injected.front();
            m_injected.pop_front();
            Scenario injected;
            std::string error;
            if (!Scenario::Parse(text, injected, error)) {
                Fail("injected steps: " + error);
                continue;
            }
            for (const auto& rule : injected.rules) RunSteps(rule.steps, "injected");
            continue;
        }
        std::string message;
        if (!m_deferred.empty()) {
            message = m_deferred.front();
            m_deferred.pop_front();
        } else if (!TakeArrival(message, -1, true)) {
            // With no time limit, a false result and nothing parked means that the inbox was shut
            // down, so the thread ends. Otherwise injected steps broke the wait and the next round
            // runs them.
            if (m_injected.empty()) break;
            continue;
        }
        // In silence messages are still taken but start no rule, so only a step already under way
        // or an injected one can switch it off with "fault none".
        if (message[0] == '[' || m_silent) continue;
        if (const ScenarioRule* rule = m_options.scenario.RuleFor(message)) RunSteps(rule->steps, rule->trigger);
    }
}

void TerminalSimulator::RunSteps(const std::vector<ScenarioStep>& steps, const std::string& trigger) {
    // Conditions must see only what this rule itself expected, not a match left over from the
    // previous rule.
    m_lastExpected.clear();
    for (const auto& step : steps) {
        if (m_stop) return;
        // After "expect I11|I15" has matched an I15 message, a step with condition I11 is skipped
        // and one with I15 runs. Skipping is not a failure.
        if (!step.condition.empty() && !MatchesAny(m_lastExpected, step.condition)) continue;
        // The first failing step ends the rule, since later steps build on it. A step cut short by
        // Stop leaves no failure entry.
        if (!RunStep(step)) {
            if (m_stop) return;
            Fail("rule '" + trigger + "' stopped at line " + std::to_string(step.line) + " (" + step.verb +
                 " " + step.argument + ")");
            return;
        }
    }
}

bool TerminalSimulator::RunStep(const ScenarioStep& step) {
    if (step.verb == "send") return SendMessage(Fill(ExpandEscapes(step.argument)));
    if (step.verb == "delay") return WaitStoppable(std::stoi(step.argument));
    if (step.verb == "fail") {
        Fail(step.argument);
        return true;
    }
    if (step.verb == "fault") {
        ApplyFault(step.argument, step.line);
        return true;
    }
    if (step.verb == "expect") {
        std::string pattern = step.argument;
        int timeout = m_options.expectTimeoutMs;
        // Only a last word made of digits is a timeout: "I11|I15 3000" waits 3000 ms for I11 or
        // I15, while other text after a space stays part of the pattern.
        const std::size_t sp = pattern.rfind(' ');
        if (sp != std::string::npos && IsNumber(pattern.substr(sp + 1))) {
            timeout = std::stoi(pattern.substr(sp + 1));
            pattern = pattern.substr(0, sp);
        }
        return Expect(pattern, timeout);
    }
    if (step.verb == "host") {
        // host SECONDS REQUEST: the three time-out digits and the request for the host.
        const std::size_t sp = step.argument.find(' ');
        const std::string digits = step.argument.substr(0, sp);
        if (digits.size() != 3 || !IsNumber(digits)) {
            Fail("host step needs three time-out digits");
            return false;
        }
        const std::string request = sp == std::string::npos ? "" : Fill(ExpandEscapes(step.argument.substr(sp + 1)));
        if (!SendMessage("I1020000000" + std::string("0") + digits + "0" + request)) return false;
        // Waits ten seconds longer than the time-out sent to the cash register, so its own answer
        // can arrive first: "030" gives 40000 ms. "000" gives 70000 ms.
        const int seconds = std::stoi(digits);
        return Expect("I11|I15", seconds > 0 ? seconds * 1000 + 10000 : 70000);
    }
    return false;
}

// False means only that the channel did not deliver. A missing response is noted as a link event
// and the rule continues.
bool TerminalSimulator::SendMessage(const std::string& message) {
    if (!m_channel->Send(message)) {
        if (!m_stop) Fail("not delivered: " + Printable(message));
        return false;
    }
    m_record.Add(SimEntry::Kind::Sent, message);
    // The cash register answers everything but responses, status responses and
    // device attribute requests (those get the device attributes message instead).
    if (message.empty() || message[0] == '[' || message[0] == 'b' || message[0] == '\x60') return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.responseTimeoutMs);
    while (!m_stop) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        std::string reply;
        if (left <= 0 || !TakeArrival(reply, static_cast<int>(left))) break;
        if (reply[0] == '[') return true;
        // A message may cross ours on the line. It has been acknowledged already, so it is kept
        // for Expect or for a rule of its own.
        m_deferred.push_back(reply);
    }
    if (!m_stop) m_record.Add(SimEntry::Kind::Link, "no response to " + Printable(message.substr(0, 12)));
    return true;
}

bool TerminalSimulator::Expect(const std::string& pattern, int timeoutMs) {
    // Looks first, oldest first, at what came in during earlier steps: the awaited message may
    // have arrived while SendMessage was waiting for its response, and would not come again.
    for (auto it = m_deferred.begin(); it != m_deferred.end(); ++it) {
        if (MatchesAny(*it, pattern)) {
            m_lastExpected = *it;
            m_deferred.erase(it);
            return true;
        }
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_stop) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        std::string message;
        if (left <= 0 || !TakeArrival(message, static_cast<int>(left))) break;
        // A late response matches no send any more and is dropped, even if the pattern would fit
        // it.
        if (message[0] == '[') continue;
        if (MatchesAny(message, pattern)) {
            m_lastExpected = message;
            return true;
        }
        // Kept in order of arrival, so ScriptThread can run the rules for these messages after
        // this one.
        m_deferred.push_back(message);
    }
    m_lastExpected.clear();
    return false;
}

void TerminalSimulator::ApplyFault(const std::string& argument, int line) {
    std::istringstream in(argument);
    std::string name;
    in >> name;
    std::string value;
    in >> value;
    // A fault without a number counts as 1, so "nak" sets 1 and "nak 2" sets 2.
    const int n = IsNumber(value) ? std::stoi(value) : 1;
    LineFaults& f = m_channel->Faults();
    if (name == "wrong-lrc") {
        f.wrongLrc = n;
    } else if (name == "no-ack") {
        f.noAck = n;
    } else if (name == "nak") {
        f.nak = n;
    } else if (name == "no-eot") {
        f.noEot = n;
    } else if (name == "split") {
        // Here the number is milliseconds, so the general default of 1 is replaced by 300.
        f.splitMs = IsNumber(value) ? n : 300;
    } else if (name == "noise") {
        std::string hex = value;
        // Hex digits may be written with spaces: "41 42" is joined to "4142" and sent as two
        // bytes. An odd digit at the end is ignored.
        for (std::string more; in >> more;) hex += more;
        std::string bytes;
        if (hex.empty()) hex = "414243FF";
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        m_channel->WriteRaw(bytes);
    } else if (name == "silence") {
        // Stops acknowledgements and rules for incoming messages; send steps still go out.
        m_silent = true;
    } else if (name == "disconnect") {
        m_channel->Disconnect();
    } else if (name == "none") {
        m_silent = false;
        f.wrongLrc = 0;
        f.noAck = 0;
        f.nak = 0;
        f.noEot = 0;
        f.splitMs = 0;
    } else {
        // Recorded as a failure, but RunStep still returns true, so the rule goes on with its next
        // step.
        Fail("line " + std::to_string(line) + ": unknown fault '" + name + "'");
        return;
    }
    m_record.Add(SimEntry::Kind::Link, "fault " + argument);
}

// Replaces known names in braces and copies everything else. Inserted values are not scanned
// again, because i jumps to the closing brace.
std::string TerminalSimulator::Fill(const std::string& text) const {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            const std::size_t close = text.find('}', i);
            if (close != std::string::npos) {
                const std::string name = text.substr(i + 1, close - i - 1);
                char buf[32];
                std::string value;
                bool known = true;
                if (name == "amount") {
                    value = Field(m_lastTransfer, 27, 11, "00000000000");
                } else if (name == "oper") {
                    // The transfer wins whenever one has been received, even if an administration
                    // came later.
                    value = Field(m_lastTransfer.empty() ? m_lastAdministration : m_lastTransfer, 21, 4, "0000");
                } else if (name == "admin") {
                    value = Field(m_lastAdministration, 25, 2, "00");
                } else if (name == "session") {
                    // Three digits, so session 1007 gives "007"; {stan} shows six digits of the
                    // same counter.
                    std::snprintf(buf, sizeof buf, "%03u", m_session % 1000);
                    value = buf;
                } else if (name == "stan") {
                    value = Stan();
                } else if (name == "time") {
                    const std::time_t now = std::time(nullptr);
                    std::tm tm{};
                    localtime_r(&now, &tm);
                    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
                    value = buf;
                } else {
                    known = false;
                }
                if (known) {
                    out += value;
                    i = close;
                    continue;
                }
            }
        }
        // For an unknown name or an unclosed brace only the brace is copied and the scan goes on
        // behind it, so "{x{stan}" still gets its {stan} filled in.
        out += text[i];
    }
    return out;
}

}  // namespace sim
