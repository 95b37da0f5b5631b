// What the controller has under way with the terminal, as one record: what runs (the open,
// a command of the till, a device attributes message), what is awaited (the application
// ACK, the response to a command, the result, the terminal's own host traffic) and the
// limit of the loop's next wait, which follows from them. Every change goes through one of
// the operations below, on the controller thread; the two flags the control's thread
// holds its commands back on are mirrored into the session channel as they change.
//
// The record also tells which local mode message is a result: one received after the
// message of the exchange went to the terminal (by the link's report order) and, for a
// command, after the terminal's response to it, while no result has been taken for it.
#pragma once

#include <atomic>
#include <cstdint>

class SessionChannel;

enum class ExchangeKind : std::int32_t {
    NONE = 0,
    OPEN = 1,               // the open's device attributes message, answered by a local mode message
    COMMAND = 2,            // a command of the till, answered by a response, then a result
    DEVICE_ATTRIBUTES = 3,  // the till's device attributes command, answered as the open's
};

class CExchange {
public:
    static constexpr std::int32_t NO_LIMIT = -1;

    // `answerTimeoutMs` is the wait while an answer of the terminal or the host is awaited.
    explicit CExchange(std::int32_t answerTimeoutMs);

    // The channel into which the awaited flags are mirrored; null detaches.
    void Attach(SessionChannel* channel);

    // Nothing under way, nothing awaited (start-up).
    void Reset();
    // The message of `kind` is about to go to the terminal; `sentAfter` is the link's
    // report count at that moment. A command that starts a payment or an administration
    // is a transaction; a command sent while a transaction runs stays one.
    void Begin(ExchangeKind kind, bool transaction, std::uint64_t sentAfter);
    // A message that the terminal acknowledges with its application response went out.
    void AwaitAck();
    // The terminal's response, with the number of its report.
    void ResponseReceived(std::uint64_t received);
    // The terminal answered in a way that acknowledges our last message (a status response).
    void AckReceived();
    // True when a local mode message with report number `received` is the result of the
    // exchange under way.
    bool IsResult(std::uint64_t received) const;
    // The exchange is over: its result was taken, or an error was reported for it. The
    // terminal's own host traffic is not part of it.
    void End();
    // The terminal asked for more time: while anything is under way, the wait starts again
    // (and a send data command whose host traffic ended awaits its result with a limit again).
    void MoreTime();
    // The terminal's own host traffic (not a transaction of the till) begins or ends.
    void SetTerminalHost(bool running);

    ExchangeKind Kind() const { return m_kind; }
    bool Transaction() const { return m_transaction; }
    bool AwaitingDeviceAttributesAnswer() const {
        return m_kind == ExchangeKind::OPEN || m_kind == ExchangeKind::DEVICE_ATTRIBUTES;
    }
    // These three may also be read on other threads (tests look while the loop runs).
    bool AwaitingAck() const { return m_awaitAck.load(); }
    bool TerminalHost() const { return m_terminalHost.load(); }
    // Anything under way: a link failure now belongs to an exchange.
    bool UnderWay() const { return m_kind != ExchangeKind::NONE || m_awaitAck || m_terminalHost; }
    // The limit of the loop's next wait in milliseconds, NO_LIMIT for none.
    std::int32_t WaitLimit() const { return m_waitLimit.load(); }

private:
    void Changed();
    void TraceLimit(std::int32_t limit);

    const std::int32_t m_answerTimeout;
    SessionChannel* m_channel = nullptr;
    ExchangeKind m_kind = ExchangeKind::NONE;
    bool m_transaction = false;
    std::atomic<bool> m_awaitAck{false};
    bool m_responseSeen = false;
    // The terminal's host traffic for the send data command under way has ended.
    bool m_hostTrafficEnded = false;
    bool m_moreTimeAsked = false;
    std::atomic<bool> m_terminalHost{false};
    std::uint64_t m_sentAfter = 0;
    std::atomic<std::int32_t> m_waitLimit{NO_LIMIT};
};
