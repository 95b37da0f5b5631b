// Whether the terminal may already have the payment under way: from the moment its
// transfer amount message went to the link until the payment ends. An error in that time
// leaves the payment's outcome to the terminal (it may have charged the card), so the till
// must be told "outcome unknown", not "failed". A payment left so may still be finished by
// the terminal after the till has moved on, and its result then comes while the next command
// awaits its own; the amount of the payment tells it from that command's. The controller
// thread alone uses it.
#pragma once

#include <cstdint>

class CPaymentAcceptance {
public:
    // The payment's message, for `amount`, went to the link.
    void Sent(std::int32_t amount);
    // A message from the terminal arrived, of whatever kind (a stray result too): it may
    // have the payment, and the controller answers it, so from now on a frame that fails
    // may be that answer and not the payment's own.
    void TerminalAnswered();
    // The link gave a frame up that the terminal may have taken all the same (an ACK of it
    // may have been lost): as after an answer, the payment's outcome is the terminal's.
    void FrameMayHaveArrived();
    // The payment ended, with its result or an error; `outcomeUnknown` when an error left its
    // outcome to the terminal.
    void Ended(bool outcomeUnknown = false);
    // Whether a result of `totalAmount`, come for the command under way, is the late result
    // of the payment whose outcome was left unknown instead: it is the first result since,
    // it carries that payment's amount, and the command under way is no payment of that
    // amount (that one cannot be told from it). Only the first result since can be.
    bool TakeLateResult(std::int32_t totalAmount);
    // Whether an error with `code` now leaves the payment's outcome unknown. Before the
    // terminal showed that it had the payment, the link's own proof that it did not take
    // the message (a frame never acknowledged or always refused, a message the link could
    // not send) keeps the error definite.
    bool InDoubt(std::int32_t code) const;

private:
    enum class State { NONE, SENT, ANSWERED };
    State m_state = State::NONE;
    std::int32_t m_amount = 0;
    // The amount of the payment left with its outcome unknown, 0 when there is none.
    std::int32_t m_unknownAmount = 0;
};
