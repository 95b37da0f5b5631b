#include "link/SerialLinkMachine.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

std::string Format(const char* format, int first, int second = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, first, second);
    return text;
}

bool InsideFrame(SerialFrameDecoder::State state) {
    return state == SerialFrameDecoder::State::Data || state == SerialFrameDecoder::State::DleInData ||
           state == SerialFrameDecoder::State::Lrc;
}

}  // namespace

const std::vector<SerialLinkMachine::Action>& SerialLinkMachine::Begin() {
    m_actions.clear();
    return m_actions;
}

const std::vector<SerialLinkMachine::Action>& SerialLinkMachine::OnBytes(std::uint64_t now, const unsigned char* data,
                                                                         std::size_t length) {
    Begin();
    for (std::size_t i = 0; i < length && m_state != State::Stopped; ++i) Feed(now, data[i]);
    TraceSkipped();
    return m_actions;
}

const std::vector<SerialLinkMachine::Action>& SerialLinkMachine::OnSend(std::uint64_t now, const unsigned char* frame,
                                                                        std::size_t length) {
    Begin();
    if (m_state != State::Idle) return m_actions;
    EmitBytes(Action::Kind::TraceFrame, frame, length);
    m_actions.back().text = " to  ITU ";
    m_actions.back().code = 4;
    m_inFlight = Body(frame, frame + length);
    m_writes = 0;
    m_copyUnanswered = false;
    m_terminalSeen = false;
    WriteInFlight(now);
    return m_actions;
}

const std::vector<SerialLinkMachine::Action>& SerialLinkMachine::OnFrameLeftPort(std::uint64_t now) {
    Begin();
    if (m_state == State::Writing) {
        m_leftAt = now;
        Enter(State::AwaitingAck, now + kAckTimeoutMs);
    }
    return m_actions;
}

const std::vector<SerialLinkMachine::Action>& SerialLinkMachine::OnTimeout(std::uint64_t now) {
    Begin();
    if (m_state == State::Stopped) return m_actions;
    if (now >= m_closeDeadline) {
        if (!Quiet()) EmitTrace(1, Format("CCommRuts: link still busy after %d ms of closing, stopped", static_cast<int>(kCloseDrainMs)));
        // A terminal that keeps repeating its frame never sends the EOT; the frame it had
        // acknowledged is still handed over.
        HandOverOwed(now);
        Stop();
        return m_actions;
    }
    if (now < m_deadline) return m_actions;
    EmitDebug(Format("Wait timeout. [%d]", LastOperation()));
    switch (m_state) {
    case State::Receiving:
        EmitTrace(2, Format("CCommRuts: frame stopped arriving after %d bytes, dropped", m_position));
        m_decoder.Reset();
        m_position = 0;
        EnterIdle(now);
        break;
    case State::AwaitingEot:
        EmitDebug(Format("ReportToMainApp : CR_MESSAGE_RECEIVED_3, m_dwRcvLen=%d", m_position));
        HandOverOwed(now);
        // A frame already arriving is received first; ours would only collide with it.
        if (InsideFrame(m_decoder.CurrentState())) {
            Enter(State::Receiving, now + kReceiveGapMs);
        } else {
            EnterIdle(now);
        }
        break;
    case State::Writing:
        // The port's own write time-out ends a write well before this; a driver that never
        // reports the end still leaves the ACK wait and the retry step in force.
        EmitTrace(1, "CCommRuts: frame write did not end in time");
        m_leftAt = now;
        Enter(State::AwaitingAck, now + kAckTimeoutMs);
        break;
    case State::AwaitingAck:
        Retry(now, RetryCause::Timeout);
        break;
    case State::Idle:
    case State::Stopped:
        break;
    }
    return m_actions;
}

const std::vector<SerialLinkMachine::Action>& SerialLinkMachine::OnClose(std::uint64_t now) {
    Begin();
    if (m_state != State::Stopped && !Closing()) m_closeDeadline = now + kCloseDrainMs;
    return m_actions;
}

const std::vector<SerialLinkMachine::Action>& SerialLinkMachine::OnDrained(std::uint64_t) {
    Begin();
    if (Closing() && Quiet()) Stop();
    return m_actions;
}

std::uint64_t SerialLinkMachine::Deadline() const { return std::min(m_deadline, m_closeDeadline); }

bool SerialLinkMachine::FrameArriving() const { return InsideFrame(m_decoder.CurrentState()); }

std::int32_t SerialLinkMachine::LastOperation() const {
    switch (m_state) {
    case State::Writing:
    case State::AwaitingAck:
        return 1;
    case State::AwaitingEot:
        return 2;
    case State::Receiving:
        return 5;
    case State::Idle:
    case State::Stopped:
        break;
    }
    return 0;
}

const char* SerialLinkMachine::StateName(State state) {
    switch (state) {
    case State::Idle:
        return "Idle";
    case State::Receiving:
        return "Receiving";
    case State::AwaitingEot:
        return "AwaitingEot";
    case State::Writing:
        return "Writing";
    case State::AwaitingAck:
        return "AwaitingAck";
    case State::Stopped:
        return "Stopped";
    }
    return "?";
}

void SerialLinkMachine::Feed(std::uint64_t now, unsigned char byte) {
    const std::int32_t position = m_position++;
    using Event = SerialFrameDecoder::Event;
    const Event event = m_decoder.Feed(byte);
    if (event != Event::OutsideFrame) TraceSkipped();
    if (event == Event::FrameDle) {
        m_raw.assign(1, byte);
    } else if (InsideFrame(m_decoder.CurrentState()) || event == Event::FrameComplete || event == Event::BadLrc) {
        m_raw.push_back(byte);
    }
    switch (event) {
    case Event::FrameDle:
        EmitTrace(2, Format("Found first DLE in idle at buffer position : %d", position));
        break;
    case Event::OutsideFrame:
        if (HandshakeByte(now, byte)) break;
        // A burst of noise is one line and a count, not a line a byte.
        if (m_skipped++ == 0) {
            EmitTrace(2, Format("Invalid char received in IDLE_STATE at buffer position %d, expected DLE, was %02x",
                                position, byte));
        }
        return;
    case Event::NoStx:
        EmitTrace(2, Format("Invalid character received in FIRST_STX_STATE at buffer position %d, was %02x", position,
                            byte));
        // A stray DLE right before the terminal's answer must not cost the answer.
        HandshakeByte(now, byte);
        break;
    case Event::FrameOpened:
        FrameOpened(now);
        break;
    case Event::InFrame:
        if (m_state == State::Receiving) m_deadline = now + kReceiveGapMs;
        break;
    case Event::BodyRestarted:
        EmitTrace(2, "DLE STX in middle of a message, discard data and start receive again.");
        if (m_state == State::Receiving) m_deadline = now + kReceiveGapMs;
        break;
    case Event::BadEscape:
    case Event::Overflow:
        EmitTrace(2, "error in protocol...data...DLE...data discovered.");
        FrameGivenUp(now);
        break;
    case Event::FrameComplete:
    case Event::BadLrc:
        FrameEnded(now, event == Event::FrameComplete);
        break;
    }
}

void SerialLinkMachine::TraceSkipped() {
    if (m_skipped > 1) EmitTrace(2, Format("CCommRuts: %d more bytes outside a frame skipped", m_skipped - 1));
    m_skipped = 0;
}

bool SerialLinkMachine::HandshakeByte(std::uint64_t now, unsigned char byte) {
    const bool sending = m_state == State::Writing || m_state == State::AwaitingAck;
    if (byte == ACK) {
        EmitDebug(" ACK sender EOT to ITU ");
        EmitControl(EOT);
        if (sending) {
            m_inFlight.reset();
            Emit(Action::Kind::Acknowledged);
            EnterIdle(now);
        } else if (m_state == State::AwaitingEot && m_inFlight) {
            // Our frame, which the terminal's crossed, reached it after all: the EOT of the
            // terminal's own frame is still to come.
            m_inFlight.reset();
            Emit(Action::Kind::Acknowledged);
        } else if (m_state == State::AwaitingEot) {
            // An ACK where the EOT belongs (one bit apart): the message was acknowledged all
            // the same and is handed over.
            HandOverOwed(now);
            EnterIdle(now);
        }
        return true;
    }
    if (byte == NAK) {
        EmitDebug(" NAK ");
        if (sending) Retry(now, RetryCause::Nak);
        return true;
    }
    if (byte == EOT) {
        if (m_state == State::AwaitingEot) {
            EmitDebug(" EOT  CR_MESSAGE_RECEIVED_1 ");
            HandOverOwed(now, true);
            EnterIdle(now);
        } else {
            EmitDebug(" - Received one byte from ITU - msg not handled yet");
        }
        return true;
    }
    return false;
}

void SerialLinkMachine::FrameOpened(std::uint64_t now) {
    switch (m_state) {
    case State::Writing:
        // The terminal is sending while our frame goes out. Ours is written to its end (cut
        // off, it would leave the terminal inside a frame that swallows our ACK), and sent
        // again once the terminal's frame is dealt with, unless the terminal acknowledges it.
        EmitTrace(1, "Receiving while transmitting !!! ");
        m_copyUnanswered = true;
        m_terminalSeen = true;
        Enter(State::Receiving, now + kReceiveGapMs);
        break;
    case State::AwaitingAck:
        if (now >= m_leftAt + kCollisionWindowMs) {
            // Written again, ours would reach the terminal as a second command.
            EmitTrace(2, "CCommRuts: the terminal's frame came instead of its ACK: ours taken as acknowledged");
            m_inFlight.reset();
            Emit(Action::Kind::Acknowledged);
        } else {
            EmitDebug("- CCommRuts : Collision detected : unexpected char received while waiting for ACK/NAK");
            m_copyUnanswered = true;
            m_terminalSeen = true;
        }
        Enter(State::Receiving, now + kReceiveGapMs);
        break;
    case State::Idle:
    case State::Receiving:
        Enter(State::Receiving, now + kReceiveGapMs);
        break;
    case State::AwaitingEot:
    case State::Stopped:
        break;
    }
}

void SerialLinkMachine::FrameEnded(std::uint64_t now, bool lrcMatched) {
    m_position = 0;
    if (!lrcMatched) {
        EmitBytes(Action::Kind::TraceFrame, m_raw.data(), m_raw.size());
        m_actions.back().text = "Wrong LRC ";
        m_actions.back().code = 6;
        EmitDebug("NAK to ITU  (1) <15> \n");
        EmitControl(NAK);
        if (m_state == State::Receiving) EnterIdle(now);
        return;
    }
    Body body(m_decoder.Payload(), m_decoder.Payload() + m_decoder.PayloadLength());
    if (m_state == State::AwaitingEot && m_owed) {
        if (body == *m_owed) {
            EmitTrace(2, "CCommRuts: frame repeated while EOT awaited, acknowledged again");
            Acknowledge(now, std::nullopt);
            return;
        }
        // A different frame means the terminal saw our ACK and moved on.
        HandOverOwed(now);
    } else if (m_repeatable && now < m_repeatableUntil && body == *m_repeatable) {
        EmitTrace(2, "CCommRuts: frame repeated after it was handed over, acknowledged again");
        m_repeatableUntil = now + kRepetitionWindowMs;
        Acknowledge(now, std::nullopt);
        return;
    }
    Acknowledge(now, std::move(body));
}

void SerialLinkMachine::FrameGivenUp(std::uint64_t now) {
    m_position = 0;
    if (m_state == State::Receiving) EnterIdle(now);
}

void SerialLinkMachine::Acknowledge(std::uint64_t now, std::optional<Body> fresh) {
    EmitDebug("ACK to ITU  (1) <06> ");
    EmitControl(ACK);
    m_actions.back().bytes.assign(m_decoder.Payload(), m_decoder.Payload() + m_decoder.PayloadLength());
    if (fresh) {
        m_owed = std::move(fresh);
        m_repeatable.reset();
    }
    Enter(State::AwaitingEot, now + kEotTimeoutMs);
}

void SerialLinkMachine::HandOverOwed(std::uint64_t now, bool confirmed) {
    if (!m_owed) return;
    m_position = 0;
    const int command = m_owed->empty() ? 0 : (*m_owed)[0];
    EmitTrace(2, Format("CCommRuts::DispatchITUMessage() From ITU: Cmd %02X len %d", command,
                        static_cast<int>(m_owed->size())));
    EmitBytes(Action::Kind::HandOver, m_owed->data(), m_owed->size());
    if (confirmed) {
        m_repeatable.reset();
    } else {
        m_repeatable = std::move(m_owed);
        m_repeatableUntil = now + kRepetitionWindowMs;
    }
    m_owed.reset();
}

void SerialLinkMachine::EnterIdle(std::uint64_t now) {
    Enter(State::Idle, kNoDeadline);
    if (m_inFlight) Retry(now, RetryCause::Timeout);
}

void SerialLinkMachine::Enter(State state, std::uint64_t deadline) {
    m_state = state;
    m_deadline = deadline;
}

void SerialLinkMachine::WriteInFlight(std::uint64_t now) {
    ++m_writes;
    EmitBytes(Action::Kind::WriteFrame, m_inFlight->data(), m_inFlight->size());
    Enter(State::Writing, now + kWriteConstantMs + kWriteMsPerByte * m_inFlight->size());
}

void SerialLinkMachine::Retry(std::uint64_t now, RetryCause cause) {
    if (cause == RetryCause::Nak) {
        m_terminalSeen = true;
    } else {
        m_copyUnanswered = true;
    }
    if (m_writes < kMaxWrites) {
        EmitTrace(1, " no ACK received: Resend of message");
        WriteInFlight(now);
        return;
    }
    if (cause == RetryCause::Timeout) EmitDebug("Retransmittert maks antall ganger, avbryter sending !!!");
    Emit(Action::Kind::ReportError);
    m_actions.back().uncertain = m_copyUnanswered && m_terminalSeen;
    if (cause == RetryCause::Nak) {
        m_actions.back().code = kNakLimit;
        m_actions.back().text = "Send LRC feil, Retransmittert 3 ganger.";
    } else {
        m_actions.back().code = kNoAnswer;
        m_actions.back().text = "Ikke svar fra terminalen, retransmittert maks antall ganger.";
    }
    m_inFlight.reset();
    EnterIdle(now);
}

void SerialLinkMachine::Stop() {
    Enter(State::Stopped, kNoDeadline);
    m_closeDeadline = kNoDeadline;
    Emit(Action::Kind::Stop);
}

void SerialLinkMachine::Emit(Action::Kind kind) { m_actions.push_back(Action{kind, {}, {}}); }

void SerialLinkMachine::EmitBytes(Action::Kind kind, const unsigned char* data, std::size_t length) {
    m_actions.push_back(Action{kind, Body(data, data + length), {}});
}

void SerialLinkMachine::EmitControl(unsigned char byte) {
    Emit(Action::Kind::WriteControl);
    m_actions.back().byte = byte;
}

void SerialLinkMachine::EmitTrace(int level, std::string text) {
    m_actions.push_back(Action{Action::Kind::Trace, {}, std::move(text)});
    m_actions.back().level = level;
}

void SerialLinkMachine::EmitDebug(std::string text) {
    m_actions.push_back(Action{Action::Kind::Debug, {}, std::move(text)});
}
