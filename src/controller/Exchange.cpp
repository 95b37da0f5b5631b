#include "controller/Exchange.h"

#include "controller/SessionChannel.h"
#include "support/Logger.h"

CExchange::CExchange(std::int32_t answerTimeoutMs) : m_answerTimeout(answerTimeoutMs) {}

void CExchange::Attach(SessionChannel* channel) {
    m_channel = channel;
    Changed();
}

void CExchange::Reset() {
    m_kind = ExchangeKind::NONE;
    m_transaction = false;
    m_responseSeen = false;
    m_hostTrafficEnded = false;
    m_terminalHost = false;
    Trace(3, "CKoruEventController::setTerminalBusy : newVal=%d", 0);
    m_awaitAck = false;
    Trace(3, "CKoruEventController::setWaitingForApplicationAck : newVal = %d", 0);
    m_waitLimit = NO_LIMIT;
    TraceLimit(NO_LIMIT);
    Changed();
}

void CExchange::Begin(ExchangeKind kind, bool transaction, std::uint64_t sentAfter) {
    m_transaction = transaction || (m_kind == ExchangeKind::COMMAND && m_transaction);
    m_kind = kind;
    m_responseSeen = false;
    m_hostTrafficEnded = false;
    m_moreTimeAsked = false;
    m_sentAfter = sentAfter;
    Changed();
}

void CExchange::AwaitAck() {
    m_awaitAck = true;
    Trace(3, "CKoruEventController::setWaitingForApplicationAck : newVal = %d", 1);
    Changed();
}

void CExchange::ResponseReceived(std::uint64_t received) {
    if (m_kind == ExchangeKind::COMMAND && received > m_sentAfter) m_responseSeen = true;
    m_awaitAck = false;
    Trace(3, "CKoruEventController::setWaitingForApplicationAck : newVal = %d", 0);
    Changed();
}

void CExchange::AckReceived() {
    m_awaitAck = false;
    Trace(3, "CKoruEventController::setWaitingForApplicationAck : newVal = %d", 0);
    Changed();
}

bool CExchange::IsResult(std::uint64_t received) const {
    switch (m_kind) {
        case ExchangeKind::OPEN:
        case ExchangeKind::DEVICE_ATTRIBUTES:
            return received > m_sentAfter;
        case ExchangeKind::COMMAND:
            return m_responseSeen;
        default:
            return false;
    }
}

void CExchange::End() {
    m_kind = ExchangeKind::NONE;
    m_transaction = false;
    m_responseSeen = false;
    m_hostTrafficEnded = false;
    m_moreTimeAsked = false;
    if (m_awaitAck) {
        m_awaitAck = false;
        Trace(3, "CKoruEventController::setWaitingForApplicationAck : newVal = %d", 0);
    }
    Changed();
}

void CExchange::MoreTime() {
    if (m_kind == ExchangeKind::NONE && !m_terminalHost) return;
    // The terminal works on an answer: the next pass of the loop waits the whole limit
    // again, also for a send data command whose host traffic had ended.
    m_moreTimeAsked = true;
    const std::int32_t before = m_waitLimit;
    Changed();
    if (m_waitLimit == before) TraceLimit(m_waitLimit);
}

void CExchange::SetTerminalHost(bool running) {
    // A send data command's exchange may end with the terminal's host traffic, not with a
    // result; a payment's goes on to its result.
    if (!running && m_terminalHost && m_kind == ExchangeKind::COMMAND && !m_transaction) m_hostTrafficEnded = true;
    m_terminalHost = running;
    Trace(3, "CKoruEventController::setTerminalBusy : newVal=%d", running ? 1 : 0);
    Changed();
}

void CExchange::Changed() {
    // A command that is no transaction (send data) may get no result at all: once the
    // terminal's host traffic for it has ended, nothing of it is awaited with a limit. Until
    // then its answer is awaited as any other, so a result the line lost ends in 2008.
    const bool dataCommandDone =
        m_kind == ExchangeKind::COMMAND && !m_transaction && m_hostTrafficEnded && !m_moreTimeAsked;
    const bool answerAwaited = (m_kind != ExchangeKind::NONE && !dataCommandDone) || m_terminalHost;
    const std::int32_t limit = answerAwaited ? m_answerTimeout : NO_LIMIT;
    if (limit != m_waitLimit) {
        m_waitLimit = limit;
        TraceLimit(limit);
    }
    if (m_channel != nullptr) {
        m_channel->SetDarPending(AwaitingDeviceAttributesAnswer());
        m_channel->SetAwaitingAck(m_awaitAck);
    }
}

void CExchange::TraceLimit(std::int32_t limit) { Trace(3, "CKoruEventController::setTimeoutValue : newVal=%d", limit); }
