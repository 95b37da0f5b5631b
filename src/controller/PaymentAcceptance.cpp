#include "controller/PaymentAcceptance.h"

#include "support/ErrorCodes.h"

namespace {

// The message never reached the terminal: the serial link had no acknowledgement of its
// frame, or only refusals; the router link was not connected, or its send failed (the
// socket's own code, which only the send reports; the receive side reports 2102 to 2104).
bool NotTaken(std::int32_t code) {
    return code == KORU_ERR_NO_ACK || code == KORU_ERR_NAK_LIMIT || code == KORU_ERR_ROUTER_NOT_CONNECTED ||
           code == KORU_ERR_CONNECT_FAILED || (code >= 10000 && code <= 11999);
}

}  // namespace

void CPaymentAcceptance::Sent(std::int32_t amount) {
    m_state = State::SENT;
    m_amount = amount;
}

void CPaymentAcceptance::TerminalAnswered() {
    if (m_state == State::SENT) m_state = State::ANSWERED;
}

void CPaymentAcceptance::Ended(bool outcomeUnknown) {
    if (outcomeUnknown) m_unknownAmount = m_amount;
    m_state = State::NONE;
}

bool CPaymentAcceptance::TakeLateResult(std::int32_t totalAmount) {
    const std::int32_t unknown = m_unknownAmount;
    m_unknownAmount = 0;
    if (unknown <= 0 || totalAmount != unknown) return false;
    return m_state == State::NONE || m_amount != totalAmount;
}

void CPaymentAcceptance::FrameMayHaveArrived() {
    if (m_state == State::SENT) m_state = State::ANSWERED;
}

bool CPaymentAcceptance::InDoubt(std::int32_t code) const {
    switch (m_state) {
        case State::ANSWERED: return true;
        case State::SENT: return !NotTaken(code);
        default: return false;
    }
}
