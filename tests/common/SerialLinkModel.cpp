#include "common/SerialLinkModel.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "link/SerialFrameDecoder.h"
#include "link/SerialFrameEncoder.h"
#include "link/SerialLinkMachine.h"

namespace {

using Body = std::vector<std::uint8_t>;
using Machine = SerialLinkMachine;
constexpr std::uint64_t kNever = Machine::kNoDeadline;
constexpr std::uint8_t ACK = Machine::ACK;
constexpr std::uint8_t NAK = Machine::NAK;
constexpr std::uint8_t EOT = Machine::EOT;
// One byte a millisecond: 9600 baud, rounded.
constexpr std::uint64_t kByteMs = 1;
// The terminal keeps to the same protocol times as the link.
constexpr std::uint64_t kTerminalAckMs = 1100;
constexpr std::uint64_t kTerminalEotMs = 2000;
constexpr int kTerminalWrites = 4;
// A line delays a unit by less than any of the protocol's time-outs: a byte held back for
// longer than the other side waits for it is a lost byte, not a late one.
constexpr unsigned kMaxDelayMs = 200;
constexpr int kMaxSteps = 400000;

bool IsControl(std::uint8_t byte) {
    return byte == 0x02 || byte == 0x03 || byte == EOT || byte == ACK || byte == 0x10 || byte == NAK;
}

// A message byte. Bodies carry DLE, STX and ETX to exercise the framing, but not the values
// of the single-byte answers: a frame that lost its opening DLE would carry them in the open,
// and no link can tell such a byte from a real ACK, NAK or EOT.
std::uint8_t BodyByte(unsigned choice) {
    const std::uint8_t byte = static_cast<std::uint8_t>(choice);
    return byte == ACK || byte == NAK || byte == EOT ? static_cast<std::uint8_t>(byte + 0x30) : byte;
}

std::string Hex(const Body& bytes) {
    std::string text;
    char part[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(part, sizeof part, "%02x", byte);
        text += part;
    }
    return text;
}

Body Frame(const Body& body) {
    Body frame(SerialFrameEncoder::FrameLength(body.data(), body.size()));
    SerialFrameEncoder::Encode(body.data(), body.size(), frame.data(), frame.size());
    return frame;
}

// Every choice of a run, read from the front of the byte string; 0 once it is used up, which
// always means "nothing more happens".
class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool UsedUp() const { return m_position >= m_size; }
    unsigned Byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    unsigned Below(unsigned bound) {
        unsigned value = Byte();
        if (bound > 256) value |= Byte() << 8;
        return bound <= 1 ? 0 : value % bound;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// One direction of the line: bytes in the order sent, each with the time it arrives.
class Line {
public:
    Line(Choices& choices, std::vector<std::string>& log, const char* name, int& faults)
        : m_choices(choices), m_log(log), m_name(name), m_faults(faults) {}

    // Puts a unit (a frame or a control byte) on the line, maybe with a fault; returns when
    // its last byte has left the sender.
    std::uint64_t Send(std::uint64_t now, const Body& unit, int unitId, bool frame, int answers = -1) {
        Body sent = unit;
        std::uint64_t delay = 0;
        const char* fault = Fault(sent, frame, delay);
        if (frame && fault != nullptr && !Detectable(unit, sent)) {
            sent = unit;
            fault = nullptr;
        }
        if (fault != nullptr) ++m_faults;
        std::uint64_t at = std::max(now, m_busyUntil) + delay;
        for (std::uint8_t byte : sent) {
            m_bytes.push_back({at, byte, unitId, answers});
            at += kByteMs;
        }
        m_busyUntil = at;
        m_log.push_back(std::to_string(now) + " " + m_name + " " + Hex(unit) + (fault ? std::string(" [") + fault + ": " + Hex(sent) + "]" : ""));
        return at;
    }

    std::uint64_t Next() const { return m_bytes.empty() ? kNever : m_bytes.front().time; }
    // One unit in `odds` meets a fault (of five kinds, so odds of 5 fault every unit).
    void SetFaultOdds(unsigned odds) { m_faultOdds = std::max(5u, odds); }
    // The next byte, and for an ACK the message it answers (-1 when not known).
    std::uint8_t Take(int* answers = nullptr) {
        const std::uint8_t byte = m_bytes.front().byte;
        if (answers != nullptr) *answers = m_bytes.front().answers;
        m_bytes.pop_front();
        return byte;
    }

private:
    struct Scheduled {
        std::uint64_t time;
        std::uint8_t byte;
        int unit;
        int answers;
    };

    const char* Fault(Body& bytes, bool frame, std::uint64_t& delay) {
        const unsigned kind = m_choices.Below(m_faultOdds);
        if (bytes.empty()) return nullptr;
        const std::size_t at = m_choices.Below(static_cast<unsigned>(bytes.size()));
        switch (kind) {
        case 0:
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
            return "dropped";
        case 1: {
            // A single byte of the protocol carries no check, so a line that turns one into
            // another (or a frame byte into one) is beyond any link; flips land elsewhere.
            const std::uint8_t flipped = static_cast<std::uint8_t>(bytes[at] ^ (1 + m_choices.Below(255)));
            if (IsControl(flipped) || IsControl(bytes[at])) return nullptr;
            bytes[at] = flipped;
            return "flipped";
        }
        case 2: {
            const std::uint8_t noise = static_cast<std::uint8_t>(m_choices.Byte());
            if (IsControl(noise) || noise == 0) return nullptr;
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), noise);
            return "inserted";
        }
        case 3:
            // A byte said twice; not a control byte, nor a whole frame: either would be one
            // more answer, which no link can tell from a real one (an ACK has no number).
            if (!frame) return nullptr;
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes[at]);
            return "duplicated";
        case 4:
            delay = 1 + m_choices.Below(kMaxDelayMs);
            return "delayed";
        default:
            return nullptr;
        }
    }

    // A change that turns a frame into another good frame is one its LRC cannot see: no
    // link could refuse the wrong message, so the line never makes it. Nor one that leaves a
    // byte of the frame outside it with the value of an ACK, NAK or EOT (an LRC pushed out
    // by an inserted byte, say): that is an answer invented by the line.
    static bool Detectable(const Body& frame, const Body& sent) {
        SerialFrameDecoder original;
        Body body;
        for (std::uint8_t byte : frame) {
            if (original.Feed(byte) == SerialFrameDecoder::Event::FrameComplete) {
                body.assign(original.Payload(), original.Payload() + original.PayloadLength());
            }
        }
        SerialFrameDecoder decoder;
        for (std::uint8_t byte : sent) {
            const SerialFrameDecoder::Event event = decoder.Feed(byte);
            if (event == SerialFrameDecoder::Event::FrameComplete &&
                Body(decoder.Payload(), decoder.Payload() + decoder.PayloadLength()) != body) {
                return false;
            }
            const bool outside = event == SerialFrameDecoder::Event::OutsideFrame || event == SerialFrameDecoder::Event::NoStx;
            if (outside && (byte == ACK || byte == NAK || byte == EOT)) return false;
        }
        return true;
    }

    Choices& m_choices;
    std::vector<std::string>& m_log;
    const char* m_name;
    int& m_faults;
    std::deque<Scheduled> m_bytes;
    std::uint64_t m_busyUntil = 0;
    unsigned m_faultOdds = 24;
};

// The terminal: sends messages of its own, each different from the one before, retransmits
// on NAK or silence, and answers our frames. What it does with our frame while it awaits the
// answer to its own differs between terminals, so each world picks one: it gives its frame up
// (the frame protocol's rule for a collision), or it takes ours and goes on repeating its own.
class Terminal {
public:
    Terminal(Choices& choices, Line& line, std::vector<std::string>& log) : m_choices(choices), m_line(line), m_log(log) {}

    bool keepsRepeatingOnCollision = false;

    std::vector<Body> sent;
    // The terminal took an ACK for this message that answered this very message. An ACK
    // carries no number: one that answered an earlier copy the terminal had given up is taken
    // for the next message's too, which no link can prevent; those count as stale.
    std::vector<bool> acknowledged;
    int staleAcks = 0;
    std::uint64_t nextSendAt = 0;
    int unitIds = 1000000;

    std::uint64_t Deadline() const {
        std::uint64_t deadline = std::min(m_ackDeadline, m_eotDeadline);
        return std::min(deadline, nextSendAt);
    }

    void OnByte(std::uint64_t now, std::uint8_t byte, int answers) {
        if (m_current >= 0 && m_decoder.CurrentState() == SerialFrameDecoder::State::Idle) {
            if (byte == ACK) {
                if (answers == m_current) {
                    acknowledged[static_cast<std::size_t>(m_current)] = true;
                } else {
                    ++staleAcks;
                }
                m_log.push_back(std::to_string(now) + " terminal: message " + std::to_string(m_current) + " acknowledged" +
                                (answers == m_current ? "" : " by the ACK of message " + std::to_string(answers)));
                Write(now, {EOT}, false);
                Finished(now);
                return;
            }
            if (byte == NAK) {
                Retry(now);
                return;
            }
            if (!keepsRepeatingOnCollision) {
                m_log.push_back(std::to_string(now) + " terminal: collision, message " + std::to_string(m_current) +
                                " given up");
                Finished(now);
            }
        }
        const SerialFrameDecoder::Event event = m_decoder.Feed(byte);
        if (event == SerialFrameDecoder::Event::FrameComplete) {
            Write(now, {ACK}, false);
            m_eotDeadline = now + kTerminalEotMs;
            nextSendAt = kNever;
        } else if (event == SerialFrameDecoder::Event::BadLrc) {
            Write(now, {NAK}, false);
        } else if (event == SerialFrameDecoder::Event::OutsideFrame && byte == EOT && m_eotDeadline != kNever) {
            m_eotDeadline = kNever;
            ScheduleNext(now);
        }
    }

    void OnTimer(std::uint64_t now) {
        if (m_ackDeadline <= now) {
            m_ackDeadline = kNever;
            Retry(now);
        } else if (m_eotDeadline <= now) {
            m_eotDeadline = kNever;
            ScheduleNext(now);
        } else if (nextSendAt <= now) {
            nextSendAt = kNever;
            if (m_current < 0 && m_eotDeadline == kNever && m_decoder.CurrentState() == SerialFrameDecoder::State::Idle) {
                SendNew(now);
            } else {
                ScheduleNext(now);
            }
        }
    }

    void ScheduleNext(std::uint64_t now) {
        nextSendAt = m_choices.UsedUp() || m_current >= 0 ? kNever : now + m_choices.Below(3000);
    }

private:
    void SendNew(std::uint64_t now) {
        Body body{'T', BodyByte(static_cast<unsigned>(sent.size() >> 8)), BodyByte(static_cast<unsigned>(sent.size()))};
        const unsigned extra = m_choices.Below(24);
        for (unsigned i = 0; i < extra; ++i) body.push_back(BodyByte(m_choices.Byte()));
        sent.push_back(body);
        acknowledged.push_back(false);
        m_current = static_cast<int>(sent.size()) - 1;
        m_writes = 0;
        m_log.push_back(std::to_string(now) + " terminal: message " + std::to_string(m_current) + " " + Hex(body));
        WriteCurrent(now);
    }

    void WriteCurrent(std::uint64_t now) {
        ++m_writes;
        const std::uint64_t left = Write(now, Frame(sent[static_cast<std::size_t>(m_current)]), true);
        m_ackDeadline = left + kTerminalAckMs;
    }

    void Retry(std::uint64_t now) {
        if (m_current < 0) return;
        if (m_writes < kTerminalWrites) {
            WriteCurrent(now);
            return;
        }
        m_log.push_back(std::to_string(now) + " terminal: message " + std::to_string(m_current) + " given up unanswered");
        Finished(now);
    }

    void Finished(std::uint64_t now) {
        m_current = -1;
        m_ackDeadline = kNever;
        ScheduleNext(now);
    }

    std::uint64_t Write(std::uint64_t now, const Body& unit, bool frame) { return m_line.Send(now, unit, ++unitIds, frame); }

    Choices& m_choices;
    Line& m_line;
    std::vector<std::string>& m_log;
    SerialFrameDecoder m_decoder;
    int m_current = -1;
    int m_writes = 0;
    std::uint64_t m_ackDeadline = kNever;
    std::uint64_t m_eotDeadline = kNever;
};

class World {
public:
    World(const std::uint8_t* data, std::size_t size)
        : m_choices(data, size),
          m_toTerminal(m_choices, m_result.log, "link->terminal", m_result.faults),
          m_toLink(m_choices, m_result.log, "terminal->link", m_result.faults),
          m_terminal(m_choices, m_toLink, m_result.log) {}

    SerialLinkModelResult Run() {
        // Each world has its own line: from a fault in every unit to one in a few hundred.
        m_toTerminal.SetFaultOdds(5 + m_choices.Below(300));
        m_toLink.SetFaultOdds(5 + m_choices.Below(300));
        m_closeAt = m_choices.Below(65536);
        m_nextEnqueueAt = m_choices.Below(4000);
        m_terminal.nextSendAt = m_choices.Below(4000);
        m_terminal.keepsRepeatingOnCollision = m_choices.Below(2) == 1;
        // The world ends with the link: what the terminal does after the close is not the
        // link's to answer.
        for (int step = 0; step < kMaxSteps && m_result.ok && !m_stopped; ++step) {
            if (!Step()) break;
        }
        if (m_result.ok && !m_stopped) Violate("the run did not end with the link stopped");
        for (std::size_t i = 0; m_result.ok && i < m_terminal.sent.size(); ++i) {
            if (m_terminal.acknowledged[i] && std::find(m_handed.begin(), m_handed.end(), static_cast<int>(i)) == m_handed.end()) {
                Violate("terminal message " + std::to_string(i) + " was acknowledged but never handed over");
            }
        }
        m_result.terminalMessages = static_cast<int>(m_terminal.sent.size());
        m_result.handedOver = static_cast<int>(m_handed.size());
        m_result.ourMessages = static_cast<int>(m_ours.size());
        return m_result;
    }

private:
    struct Ours {
        Body body;
        int acknowledged = 0;
        int givenUp = 0;
    };

    bool Step() {
        std::uint64_t next = std::min({m_toLink.Next(), m_toTerminal.Next(), m_terminal.Deadline(), m_frameLeftAt,
                                       m_nextEnqueueAt, m_closeRequested ? kNever : m_closeAt});
        if (!m_stopped) next = std::min(next, m_machine.Deadline());
        if (next == kNever) return false;
        m_now = std::max(m_now, next);
        if (m_toLink.Next() <= m_now) {
            const std::uint8_t byte = m_toLink.Take();
            if (!m_stopped) Carry(m_machine.OnBytes(m_now, &byte, 1));
        } else if (m_toTerminal.Next() <= m_now) {
            int answers = -1;
            const std::uint8_t byte = m_toTerminal.Take(&answers);
            m_terminal.OnByte(m_now, byte, answers);
        } else if (m_frameLeftAt <= m_now) {
            m_frameLeftAt = kNever;
            if (!m_stopped) Carry(m_machine.OnFrameLeftPort(m_now));
        } else if (!m_stopped && m_machine.Deadline() <= m_now) {
            Carry(m_machine.OnTimeout(m_now));
        } else if (m_terminal.Deadline() <= m_now) {
            m_terminal.OnTimer(m_now);
        } else if (m_nextEnqueueAt <= m_now) {
            Enqueue();
        } else {
            m_closeRequested = true;
            m_closeRequestedAt = m_now;
            m_nextEnqueueAt = kNever;
            Log("close");
            Carry(m_machine.OnClose(m_now));
        }
        Drive();
        Check();
        return true;
    }

    void Enqueue() {
        Body body{'O', BodyByte(static_cast<unsigned>(m_ours.size() >> 8)), BodyByte(static_cast<unsigned>(m_ours.size()))};
        const unsigned extra = m_choices.Below(24);
        for (unsigned i = 0; i < extra; ++i) body.push_back(BodyByte(m_choices.Byte()));
        m_ours.push_back({body});
        m_queue.push_back(static_cast<int>(m_ours.size()) - 1);
        Log("queued our message " + std::to_string(m_ours.size() - 1) + " " + Hex(body));
        m_nextEnqueueAt = m_choices.UsedUp() ? kNever : m_now + m_choices.Below(4000);
    }

    // What the comm thread does between events: frames waiting go out while the link is
    // ready, and a closing link that has nothing left stops.
    void Drive() {
        while (!m_stopped && m_machine.ReadyToSend() && !m_queue.empty()) {
            m_inFlight = m_queue.front();
            m_queue.pop_front();
            const Body frame = Frame(m_ours[static_cast<std::size_t>(m_inFlight)].body);
            Carry(m_machine.OnSend(m_now, frame.data(), frame.size()));
        }
        if (!m_stopped && m_machine.Closing() && m_machine.Quiet() && m_queue.empty()) Carry(m_machine.OnDrained(m_now));
    }

    void Carry(const std::vector<Machine::Action>& actions) {
        // OnSend from within would replace the list, so it is copied first.
        const std::vector<Machine::Action> taken = actions;
        for (const Machine::Action& action : taken) {
            using Kind = Machine::Action::Kind;
            switch (action.kind) {
            case Kind::WriteFrame:
                m_ourUnit = ++m_unitIds;
                m_frameLeftAt = m_toTerminal.Send(m_now, action.bytes, m_ourUnit, true);
                break;
            case Kind::WriteControl:
                m_toTerminal.Send(m_now, {action.byte}, ++m_unitIds, false, Answered(action));
                break;
            case Kind::HandOver:
                HandedOver(action.bytes);
                break;
            case Kind::Acknowledged:
                Resolved(true, 0);
                break;
            case Kind::ReportError:
                Resolved(false, action.code);
                break;
            case Kind::Trace:
            case Kind::Debug:
                if (action.level <= 2) Log(action.text);
                break;
            case Kind::TraceFrame:
                Log(action.text + Hex(action.bytes));
                break;
            case Kind::Stop:
                m_stopped = true;
                Log("stopped");
                if (m_now > m_closeRequestedAt + Machine::kCloseDrainMs) Violate("the close took longer than its bound");
                break;
            }
        }
    }

    int Answered(const Machine::Action& ack) const {
        if (ack.byte != ACK) return -1;
        for (std::size_t i = m_terminal.sent.size(); i-- > 0;) {
            if (m_terminal.sent[i] == ack.bytes) return static_cast<int>(i);
        }
        return -1;
    }

    void HandedOver(const Body& body) {
        Log("handed over " + Hex(body));
        const int from = m_handed.empty() ? 0 : m_handed.back() + 1;
        for (std::size_t i = static_cast<std::size_t>(from); i < m_terminal.sent.size(); ++i) {
            if (m_terminal.sent[i] == body) {
                m_handed.push_back(static_cast<int>(i));
                return;
            }
        }
        const bool earlier = std::find(m_terminal.sent.begin(), m_terminal.sent.end(), body) != m_terminal.sent.end();
        Violate(earlier ? "a message was handed over twice or out of order: " + Hex(body)
                        : "a message the terminal never sent was handed over: " + Hex(body));
    }

    void Resolved(bool acknowledged, std::int32_t code) {
        if (m_inFlight < 0) {
            Violate(acknowledged ? "an acknowledgement with no frame of ours in flight" : "an error with no frame in flight");
            return;
        }
        Ours& ours = m_ours[static_cast<std::size_t>(m_inFlight)];
        if (acknowledged) {
            ++ours.acknowledged;
            ++m_result.acknowledged;
        } else {
            if (code != Machine::kNoAnswer && code != Machine::kNakLimit) Violate("give-up code " + std::to_string(code));
            ++ours.givenUp;
            ++m_result.givenUp;
        }
        Log(std::string(acknowledged ? "our message acknowledged " : "our message given up ") + std::to_string(m_inFlight));
        if (ours.acknowledged + ours.givenUp > 1) Violate("our message " + std::to_string(m_inFlight) + " ended twice");
        m_inFlight = -1;
    }

    void Check() {
        if (!m_result.ok || m_stopped) return;
        const Machine::State state = m_machine.CurrentState();
        if (state != Machine::State::Idle && m_machine.Deadline() == kNever) {
            Violate(std::string("state ") + Machine::StateName(state) + " has no deadline");
        }
        if (m_closeRequested && m_now > m_closeRequestedAt + Machine::kCloseDrainMs) Violate("the close passed its bound");
        if (m_inFlight >= 0 && (state == Machine::State::Idle)) Violate("our frame is in flight while the link is idle");
    }

    void Log(const std::string& text) { m_result.log.push_back(std::to_string(m_now) + " " + text); }

    void Violate(const std::string& what) {
        if (!m_result.ok) return;
        m_result.ok = false;
        m_result.violation = what;
        Log("VIOLATION: " + what);
    }

    SerialLinkModelResult m_result;
    Choices m_choices;
    Line m_toTerminal;
    Line m_toLink;
    Terminal m_terminal;
    Machine m_machine;
    std::uint64_t m_now = 0;
    std::uint64_t m_closeAt = kNever;
    std::uint64_t m_closeRequestedAt = 0;
    bool m_closeRequested = false;
    bool m_stopped = false;
    std::uint64_t m_nextEnqueueAt = kNever;
    std::uint64_t m_frameLeftAt = kNever;
    std::deque<int> m_queue;
    std::vector<Ours> m_ours;
    std::vector<int> m_handed;
    int m_inFlight = -1;
    int m_ourUnit = 0;
    int m_unitIds = 0;
};

}  // namespace

SerialLinkModelResult RunSerialLinkModel(const std::uint8_t* data, std::size_t size) { return World(data, size).Run(); }

std::vector<std::uint8_t> ShrinkSerialLinkModel(std::vector<std::uint8_t> failing) {
    auto fails = [](const std::vector<std::uint8_t>& choices) {
        return !RunSerialLinkModel(choices.data(), choices.size()).ok;
    };
    // Cut pieces of halving size, then lower single bytes towards zero ("nothing happens").
    for (std::size_t piece = failing.size() / 2; piece >= 1; piece /= 2) {
        for (std::size_t at = 0; at + piece <= failing.size();) {
            std::vector<std::uint8_t> shorter = failing;
            shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(at), shorter.begin() + static_cast<std::ptrdiff_t>(at + piece));
            if (fails(shorter)) {
                failing = std::move(shorter);
            } else {
                at += piece;
            }
        }
    }
    for (std::size_t at = 0; at < failing.size(); ++at) {
        if (failing[at] == 0) continue;
        std::vector<std::uint8_t> lower = failing;
        lower[at] = 0;
        if (fails(lower)) failing = std::move(lower);
    }
    return failing;
}
