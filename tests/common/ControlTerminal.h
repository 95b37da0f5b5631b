// A small payment terminal behind the message router, for the control's tests: a loopback
// TCP peer that answers the controller's application messages by command code. By default
// it completes the open handshake, acknowledges every message with "[00]" and ends a
// transfer or administration with display text, receipt and an approved result; a test
// replaces the answer of any code. Runs on the peer's own thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "common/FakeTcpPeer.h"

class ControlTerminal {
public:
    ControlTerminal();
    ControlTerminal(const ControlTerminal&) = delete;
    ControlTerminal& operator=(const ControlTerminal&) = delete;

    std::uint16_t Port() const { return m_peer.Port(); }
    FakeTcpPeer& Peer() { return m_peer; }

    // Replaces the replies to every message that starts with `code`; an empty list makes
    // the terminal stay silent for that code.
    void Answer(char code, std::deque<std::string> replies);

    // Takes received messages until one starts with `code`; false when none came in time.
    bool NextMessageWithCode(char code, std::string& message, int timeoutMs = 5000);

    // The local mode message of an approved purchase of `amount` with the given card text.
    static std::string ApprovedResult(std::int32_t amount, const std::string& cardData = "************1234");
    // The answer to the open handshake: result flag set, ResultAcc '0', issuer 00.
    static std::string OpenResult() { return std::string("D 000"); }

private:
    std::deque<std::string> Respond(const std::string& message);

    std::mutex m_lock;
    std::map<char, std::deque<std::string>> m_answers;
    FakeTcpPeer m_peer;
};
