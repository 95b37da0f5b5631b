// Plays the payment terminal against the cash register, over a pseudo-terminal
// (serial framing) or as the message router's TCP server. It acknowledges every
// message of the cash register with "[00]" and runs the scenario's rules; everything
// it sees is kept in Record() for assertions. Start/Stop/Inject are called from one
// controlling thread (the test or the program); the simulator runs a script thread
// plus its channel's I/O thread, and Stop joins both and closes every descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "sim/Channel.h"
#include "sim/MessageInbox.h"
#include "sim/Scenario.h"
#include "sim/SimRecord.h"

namespace sim {

enum class TerminalLink { Serial, Router };

struct TerminalOptions {
    TerminalLink link = TerminalLink::Serial;
    Scenario scenario;             // default: the named scenario "approved"
    bool haveScenario = false;
    int routerPort = 0;            // router only; 0 picks a free port
    int responseTimeoutMs = 5000;  // wait for the cash register's "[..]" after each send
    int expectTimeoutMs = 10000;   // default bound of an "expect" step
    unsigned lineNoiseOneIn = 0;   // serial only: one byte in this many corrupted; 0 none
    std::uint32_t lineNoiseSeed = 1;
};

class TerminalSimulator {
public:
    // The status response this simulator sends on demand (21 bytes).
    static const char kStatusResponse[];

    explicit TerminalSimulator(TerminalOptions options);
    ~TerminalSimulator();
    TerminalSimulator(const TerminalSimulator&) = delete;
    TerminalSimulator& operator=(const TerminalSimulator&) = delete;

    // Once per object: after Stop, make a new simulator.
    bool Start();
    void Stop();

    // Pseudo-terminal slave path (serial) for "[PORTS] COM1=<path>".
    std::string SlavePath() const;
    // TCP port (router).
    int Port() const;

    // Runs scenario lines (steps, no "on") on the script thread, after what it is doing.
    void Inject(const std::string& steps);
    void SendStatusResponse() { Inject(std::string("send ") + kStatusResponse); }

    SimRecord& Record() { return m_record; }
    // Messages received from the cash register, in order, responses included.
    std::vector<std::string> Received() const { return m_record.Of(SimEntry::Kind::Received); }
    std::vector<std::string> Failures() const { return m_record.Of(SimEntry::Kind::Failure); }
    // Bytes the line noise corrupted so far (serial with lineNoiseOneIn only).
    std::size_t LineNoiseCount() const;
    // Frames the noise spoiled with their LRC still right, either way (see SerialChannel).
    std::size_t UnseenDamageCount() const;
    // The STAN that {stan} stands for now: it counts the transfers and administrations
    // received. Any thread.
    std::string Stan() const;

private:
    void ScriptThread();
    void RunSteps(const std::vector<ScenarioStep>& steps, const std::string& trigger);
    bool RunStep(const ScenarioStep& step);
    bool SendMessage(const std::string& message);
    bool Expect(const std::string& pattern, int timeoutMs);
    bool TakeArrival(std::string& message, int timeoutMs, bool stopAtInjected = false);
    void Arrived(const std::string& message);
    void ApplyFault(const std::string& argument, int line);
    void Remember(const std::string& message);
    std::string Fill(const std::string& text) const;
    bool WaitStoppable(int ms);
    void Fail(const std::string& text);

    TerminalOptions m_options;
    SimRecord m_record;
    MessageInbox m_inbox;
    std::unique_ptr<Channel> m_channel;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_started = false;

    // Script thread only.
    std::deque<std::string> m_deferred;      // messages taken while a rule ran
    std::deque<std::string> m_injected;      // injected steps taken while a rule ran
    bool m_silent = false;
    std::string m_lastExpected;
    std::string m_lastTransfer;
    std::string m_lastAdministration;
    std::atomic<unsigned> m_session{0};  // written by the script thread, read by Stan
};

}  // namespace sim
