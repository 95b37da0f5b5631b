#include "controller/PaymentAcceptance.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/ErrorCodes.h"

namespace {

// Each case: what happened to the payment so far, then the error; whether that error
// leaves the outcome to the terminal.
TEST(PaymentAcceptanceTest, AnErrorIsInDoubtOnceTheTerminalMayHaveThePayment) {
    struct Case {
        const char* what;
        std::string steps;  // S sent, A the terminal answered, E ended
        std::int32_t code;
        bool inDoubt;
    } cases[] = {
        {"nothing sent: a refusal before the send", "", KORU_ERR_CONNECT_FAILED, false},
        {"nothing sent: a time-out of another command", "", KORU_ERR_TERMINAL_SILENT, false},
        {"a terminal message alone does not make a payment", "A", KORU_ERR_ROUTER_SOCKET, false},
        {"sent, the frame never acknowledged", "S", KORU_ERR_NO_ACK, false},
        {"sent, the frame refused four times", "S", KORU_ERR_NAK_LIMIT, false},
        {"sent, the router not connected", "S", KORU_ERR_ROUTER_NOT_CONNECTED, false},
        {"sent, the router's send failed", "S", 10054, false},
        {"sent, then silence", "S", KORU_ERR_TERMINAL_SILENT, true},
        {"sent, then the router connection closed", "S", KORU_ERR_ROUTER_SOCKET, true},
        {"answered, then silence", "SA", KORU_ERR_TERMINAL_SILENT, true},
        {"answered, then our answer's frame refused", "SA", KORU_ERR_NAK_LIMIT, true},
        {"answered, then a send to the router failed", "SA", 10054, true},
        {"answered, then a broken message", "SA", KORU_ERR_MESSAGE_FORMAT, true},
        {"ended with its result", "SAE", KORU_ERR_ROUTER_SOCKET, false},
        {"ended, then the next payment sent", "SAES", KORU_ERR_NO_ACK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPaymentAcceptance acceptance;
        for (const char step : c.steps) {
            if (step == 'S') acceptance.Sent(100);
            if (step == 'A') acceptance.TerminalAnswered();
            if (step == 'E') acceptance.Ended();
        }
        EXPECT_EQ(acceptance.InDoubt(c.code), c.inDoubt);
    }
}

// Each case: payments, each for an amount and ending known (K) or unknown (U), then a result
// for the command under way (a payment still in flight when `current` is set); whether that
// result is the unknown payment's late one.
TEST(PaymentAcceptanceTest, OnlyTheFirstResultWithTheUnknownPaymentsAmountIsItsLateOne) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int32_t, char>> ended;
        std::int32_t current;  // 0: the command under way is no payment
        std::int32_t result;
        bool late;
    } cases[] = {
        {"an administration answered with the unknown payment's result", {{6871, 'U'}}, 0, 6871, true},
        {"a payment of another amount answered with it", {{6871, 'U'}}, 500, 6871, true},
        {"a payment of the same amount: not to be told apart", {{6871, 'U'}}, 6871, 6871, false},
        {"a result of another amount", {{6871, 'U'}}, 0, 0, false},
        {"the payment's outcome was known", {{6871, 'K'}}, 0, 6871, false},
        {"nothing ended yet", {}, 0, 6871, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPaymentAcceptance acceptance;
        for (const auto& [amount, end] : c.ended) {
            acceptance.Sent(amount);
            acceptance.TerminalAnswered();
            acceptance.Ended(end == 'U' && acceptance.InDoubt(KORU_ERR_TERMINAL_SILENT));
        }
        if (c.current != 0) {
            acceptance.Sent(c.current);
        }
        EXPECT_EQ(acceptance.TakeLateResult(c.result), c.late);
        EXPECT_FALSE(acceptance.TakeLateResult(c.result)) << "only the first result since can be the late one";
    }
}

}  // namespace
