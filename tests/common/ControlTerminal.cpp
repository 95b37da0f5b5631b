/*
 * Answers each message by its first character, with the test's scripted replies if there are any
 * and a built-in list otherwise. Tests set scripts while the peer's thread looks them up, so
 * m_lock guards m_answers.
 */
#include "common/ControlTerminal.h"

#include <cstdio>
#include <cstdlib>

ControlTerminal::ControlTerminal() {
    m_peer.SetResponder([this](const std::string& message) { return Respond(message); });
}

void ControlTerminal::Answer(char code, std::deque<std::string> replies) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_answers[code] = std::move(replies);
}

bool ControlTerminal::NextMessageWithCode(char code, std::string& message, int timeoutMs) {
    std::string taken;
    while (m_peer.NextMessage(taken, timeoutMs)) {
        // Messages with another code are dropped for good, so codes must be asked for in order of
        // arrival. The timeout starts afresh for each message.
        if (!taken.empty() && taken[0] == code) {
            message = taken;
            return true;
        }
    }
    return false;
}

std::string ControlTerminal::ApprovedResult(std::int32_t amount, const std::string& cardData) {
    char total[16];
    std::snprintf(total, sizeof total, "%011u", static_cast<unsigned>(amount));
    // Eight separators after the issuer, so the total amount field is read as well.
    return "D 003" + cardData + ";20261222101500;1;042;123456789012;0001;" + total + ";;";
}

std::deque<std::string> ControlTerminal::Respond(const std::string& message) {
    if (message.empty()) return {};
    const char code = message[0];
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto scripted = m_answers.find(code);
        // The script is copied, not used up, so every later message with this code gets the same
        // replies.
        if (scripted != m_answers.end()) return scripted->second;
    }
    switch (code) {
    case 'a':
        return {OpenResult()};
    case 'Q': {
        std::int32_t amount = 0;
        // The amount is the 11 digits at offsets 27 to 37, hence the minimum size of 38; a shorter
        // message is answered with amount 0.
        if (message.size() >= 38) amount = static_cast<std::int32_t>(std::strtoul(message.substr(27, 11).c_str(), nullptr, 10));
        return {"[00]", "A01 GODKJENT", "B   KVITTERING", ApprovedResult(amount)};
    }
    case 'S':
        return {"[00]", "A01 UTF\\RT", OpenResult()};
    case 'I':
        return {"[00]"};
    default:
        return {};
    }
}
