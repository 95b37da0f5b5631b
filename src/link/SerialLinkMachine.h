// The serial link's protocol as one pure machine: one state, one deadline, and the message
// owed to the controller or to the terminal. It is fed events (bytes read, a frame's write
// ended, a time-out, a frame to send, a close) with the time they happened, and answers with
// the actions to carry out in order (write a frame or a control byte, hand a message over,
// report an error, trace a line, stop). No port, clock or trace inside: the
// comm thread of CCommRuts runs it against the COM port, and the model-based test and its
// fuzz target run it against a model terminal on a model line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/SerialFrameDecoder.h"

class SerialLinkMachine {
public:
    static constexpr unsigned char EOT = 0x04;
    static constexpr unsigned char ACK = 0x06;
    static constexpr unsigned char NAK = 0x15;

    // A frame that stops arriving for this long is dropped, so the link can send again.
    static constexpr std::uint64_t kReceiveGapMs = 250;
    // The terminal's ACK or NAK, counted from the moment our frame has left the port.
    static constexpr std::uint64_t kAckTimeoutMs = 1100;
    // The terminal's EOT after our ACK; the message is handed over when it does not come.
    static constexpr std::uint64_t kEotTimeoutMs = 2000;
    // A frame is written at most this often: once and three retransmissions.
    static constexpr int kMaxWrites = 4;
    // What a close lets the link finish: a frame in flight with its ACK wait and our EOT, the
    // terminal's EOT after our ACK. Whatever is still going on then is cut off.
    static constexpr std::uint64_t kCloseDrainMs = 2500;
    // The port's write time-outs: a write ends within 10 ms a byte plus 1000 ms.
    static constexpr std::uint64_t kWriteMsPerByte = 10;
    static constexpr std::uint64_t kWriteConstantMs = 1000;
    static constexpr std::uint64_t kNoDeadline = UINT64_MAX;
    // A frame of the terminal's that opens this long after ours has left the port did not
    // cross ours: the terminal had ours, answered it (an ACK we did not see) and went on.
    static constexpr std::uint64_t kCollisionWindowMs = 250;
    // How long after a copy of a message handed over without its EOT another copy may still
    // come: the terminal writes a frame up to four times, each after its own ACK wait, and
    // a long frame takes a while on the line.
    static constexpr std::uint64_t kRepetitionWindowMs = (kMaxWrites - 1) * (kAckTimeoutMs + kWriteConstantMs);

    // Give-up codes of a frame the terminal never acknowledged.
    static constexpr std::int32_t kNoAnswer = 2009;
    static constexpr std::int32_t kNakLimit = 2017;

    enum class State {
        Idle,         // nothing under way; a frame may be sent
        Receiving,    // a frame from the terminal is arriving
        AwaitingEot,  // a frame was acknowledged; the terminal's EOT is awaited
        Writing,      // our frame is being written
        AwaitingAck,  // our frame has left the port; the terminal's ACK or NAK is awaited
        Stopped,      // closed; nothing more happens
    };

    struct Action {
        enum class Kind {
            WriteFrame,    // bytes: the frame to write (its write must end before the next one)
            WriteControl,  // byte: ACK, NAK or EOT; an ACK has the frame's body it answers in bytes
            HandOver,      // bytes: a message from the terminal, for the controller
            Acknowledged,  // the terminal acknowledged the frame we sent
            ReportError,   // code: the frame was given up; uncertain: the terminal may have it all the same
            Trace,         // level and text: a trace line
            Debug,         // text: a debugging line (level 3 and the debugger output)
            TraceFrame,    // text (label), bytes, type: a frame's bytes for the trace
            Stop,          // the link has finished closing
        };
        Kind kind;
        std::vector<unsigned char> bytes;
        std::string text;
        unsigned char byte = 0;
        int level = 0;
        std::int32_t code = 0;
        bool uncertain = false;
    };

    // Every event answers with the actions to carry out, in order; the list is valid until the
    // next event.
    const std::vector<Action>& OnBytes(std::uint64_t now, const unsigned char* data, std::size_t length);
    // A frame to send; only while ReadyToSend().
    const std::vector<Action>& OnSend(std::uint64_t now, const unsigned char* frame, std::size_t length);
    // The frame's write ended and nothing of it waits in the port any more (or it never will:
    // the write failed or was cut short).
    const std::vector<Action>& OnFrameLeftPort(std::uint64_t now);
    // The deadline was reached.
    const std::vector<Action>& OnTimeout(std::uint64_t now);
    // The link is to close: what is under way is finished, within kCloseDrainMs.
    const std::vector<Action>& OnClose(std::uint64_t now);
    // The link is closing and quiet (Quiet()), and nothing waits to be sent: it stops.
    const std::vector<Action>& OnDrained(std::uint64_t now);

    State CurrentState() const { return m_state; }
    // When OnTimeout is due; kNoDeadline when nothing is awaited.
    std::uint64_t Deadline() const;
    bool ReadyToSend() const { return m_state == State::Idle; }
    bool Closing() const { return m_closeDeadline != kNoDeadline; }
    // Bytes of a frame have come and its end has not.
    bool FrameArriving() const;
    // Nothing started is left: idle, no frame in flight, no message owed.
    bool Quiet() const { return m_state == State::Idle; }
    // The number the link's traces give its state: 0 idle, 1 sending, 2 EOT awaited, 5 receiving.
    std::int32_t LastOperation() const;
    static const char* StateName(State state);

private:
    using Body = std::vector<unsigned char>;
    enum class RetryCause { Nak, Timeout };

    const std::vector<Action>& Begin();
    void Feed(std::uint64_t now, unsigned char byte);
    // ACK, NAK or EOT outside a frame; false for any other byte.
    bool HandshakeByte(std::uint64_t now, unsigned char byte);
    // Ends a run of skipped bytes with a line that counts them.
    void TraceSkipped();
    void FrameOpened(std::uint64_t now);
    void FrameEnded(std::uint64_t now, bool lrcMatched);
    void FrameGivenUp(std::uint64_t now);
    // ACKs the frame just received; `fresh` is a new message, none for a repetition.
    void Acknowledge(std::uint64_t now, std::optional<Body> fresh);
    // Hands the owed message over; `confirmed` when the terminal's EOT said it saw our ACK,
    // so that it will not send the frame again.
    void HandOverOwed(std::uint64_t now, bool confirmed = false);
    // Back to idle; a frame of ours still owed to the terminal goes out again first.
    void EnterIdle(std::uint64_t now);
    void Enter(State state, std::uint64_t deadline);
    void WriteInFlight(std::uint64_t now);
    void Retry(std::uint64_t now, RetryCause cause);
    void Stop();

    void Emit(Action::Kind kind);
    void EmitBytes(Action::Kind kind, const unsigned char* data, std::size_t length);
    void EmitControl(unsigned char byte);
    void EmitTrace(int level, std::string text);
    void EmitDebug(std::string text);

    State m_state = State::Idle;
    std::uint64_t m_deadline = kNoDeadline;
    std::uint64_t m_closeDeadline = kNoDeadline;
    SerialFrameDecoder m_decoder;
    // The frame being received as it came off the line, for the trace of a wrong LRC.
    Body m_raw;
    // Bytes fed since the last frame ended or was dropped: the position the traces name.
    std::int32_t m_position = 0;
    // Bytes outside a frame skipped in a row; the first is traced, the rest counted.
    int m_skipped = 0;
    // The message acknowledged to the terminal and not yet handed over (AwaitingEot only).
    std::optional<Body> m_owed;
    // The message handed over last without the terminal's EOT, until the terminal sends
    // another or m_repeatableUntil passes: a terminal that has not seen our ACK repeats its
    // frame, whatever we send meanwhile, so until then a good copy of it is a repetition.
    // After its EOT the same bytes are a new message.
    std::optional<Body> m_repeatable;
    std::uint64_t m_repeatableUntil = 0;
    // Our frame until the terminal acknowledged it or it was given up; outside Writing and
    // AwaitingAck it is owed again (the terminal's frame came in between).
    std::optional<Body> m_inFlight;
    // When our frame in flight left the port (AwaitingAck only).
    std::uint64_t m_leftAt = 0;
    int m_writes = 0;
    // For the frame in flight: a copy went unanswered (a time-out, or the terminal's frame
    // crossed it), and the terminal showed it was there (a NAK, a frame of its own). Both
    // together mean an ACK may have been lost: given up, the frame may still have been taken.
    bool m_copyUnanswered = false;
    bool m_terminalSeen = false;
    std::vector<Action> m_actions;
};
