#include "link/SerialLinkMachine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/SerialLinkModel.h"

namespace {

using Machine = SerialLinkMachine;
using Kind = Machine::Action::Kind;
using Bytes = std::vector<unsigned char>;

const Bytes kFrame41{0x10, 0x02, 0x41, 0x10, 0x03, 0x52};  // the message 41
const Bytes kFrame42{0x10, 0x02, 0x42, 0x10, 0x03, 0x51};  // the message 42
const Bytes kOurFrame{0x10, 0x02, 0x51, 0x10, 0x03, 0x42};  // our message 51

// What one event did, in a form a test can compare: the wire bytes written, the messages
// handed over, the errors reported, whether the frame was acknowledged.
struct Seen {
    Bytes written;
    std::vector<Bytes> handed;
    std::vector<int> errors;
    bool uncertain = false;  // a give-up whose frame the terminal may have taken all the same
    int acknowledged = 0;
    int framesWritten = 0;
    bool stopped = false;
};

class SerialLinkMachineTest : public ::testing::Test {
protected:
    Seen Bytes_(const Bytes& bytes) { return Take(machine.OnBytes(now, bytes.data(), bytes.size())); }
    Seen Send() { return Take(machine.OnSend(now, kOurFrame.data(), kOurFrame.size())); }
    Seen Left() { return Take(machine.OnFrameLeftPort(now)); }
    Seen Timeout() {
        now = machine.Deadline();
        return Take(machine.OnTimeout(now));
    }
    // Sends our frame until it has left the port.
    void SendAndLeave() {
        Send();
        Left();
    }

    static Seen Take(const std::vector<Machine::Action>& actions) {
        Seen seen;
        for (const Machine::Action& action : actions) {
            switch (action.kind) {
            case Kind::WriteFrame:
                ++seen.framesWritten;
                seen.written.insert(seen.written.end(), action.bytes.begin(), action.bytes.end());
                break;
            case Kind::WriteControl:
                seen.written.push_back(action.byte);
                break;
            case Kind::HandOver:
                seen.handed.push_back(action.bytes);
                break;
            case Kind::ReportError:
                seen.errors.push_back(action.code);
                seen.uncertain = action.uncertain;
                break;
            case Kind::Acknowledged:
                ++seen.acknowledged;
                break;
            case Kind::Stop:
                seen.stopped = true;
                break;
            default:
                break;
            }
        }
        return seen;
    }

    Machine machine;
    std::uint64_t now = 1000;
};

TEST_F(SerialLinkMachineTest, FrameIsAcknowledgedAndHandedOverOnEot) {
    const Seen ack = Bytes_(kFrame41);
    EXPECT_EQ(ack.written, Bytes{Machine::ACK});
    EXPECT_TRUE(ack.handed.empty());
    EXPECT_EQ(machine.CurrentState(), Machine::State::AwaitingEot);
    EXPECT_EQ(machine.Deadline(), now + Machine::kEotTimeoutMs);
    const Seen eot = Bytes_({Machine::EOT});
    ASSERT_EQ(eot.handed.size(), 1u);
    EXPECT_EQ(eot.handed[0], Bytes{0x41});
    EXPECT_EQ(machine.CurrentState(), Machine::State::Idle);
    EXPECT_EQ(machine.Deadline(), Machine::kNoDeadline);
}

TEST_F(SerialLinkMachineTest, MissingEotHandsTheMessageOverAfterTwoSeconds) {
    Bytes_(kFrame41);
    const Seen late = Timeout();
    ASSERT_EQ(late.handed.size(), 1u);
    EXPECT_EQ(late.handed[0], Bytes{0x41});
}

// A terminal that missed our ACK sends its frame again, maybe after copies the line broke;
// whatever comes between, the message is handed over once, with its own bytes.
struct RepetitionCase {
    const char* what;
    std::vector<Bytes> afterFirst;  // what the terminal sends after its first, acknowledged copy
    bool timeoutBetween;            // the EOT wait runs out before the good copy comes
};

class RepetitionTest : public SerialLinkMachineTest, public ::testing::WithParamInterface<RepetitionCase> {};

TEST_P(RepetitionTest, RepeatedFrameIsHandedOverOnce) {
    std::vector<Bytes> handed;
    auto add = [&](const Seen& seen) { handed.insert(handed.end(), seen.handed.begin(), seen.handed.end()); };
    add(Bytes_(kFrame41));
    if (GetParam().timeoutBetween) add(Timeout());
    for (const Bytes& bytes : GetParam().afterFirst) {
        now += 300;
        if (machine.Deadline() <= now) add(Take(machine.OnTimeout(now)));
        add(Bytes_(bytes));
    }
    add(Bytes_({Machine::EOT}));
    if (machine.Deadline() != Machine::kNoDeadline) add(Timeout());
    ASSERT_EQ(handed.size(), 1u) << GetParam().what;
    EXPECT_EQ(handed[0], Bytes{0x41});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepetitionTest,
    ::testing::Values(
        RepetitionCase{"good copy", {kFrame41}, false},
        RepetitionCase{"copy with a wrong LRC, then a good one", {{0x10, 0x02, 0x41, 0x10, 0x03, 0x53}, kFrame41}, false},
        RepetitionCase{"copy without its first DLE and a byte changed, then a good one",
                       {{0x02, 0x40, 0x10, 0x03, 0x52}, kFrame41},
                       false},
        RepetitionCase{"broken copy after the EOT wait ran out, then a good one",
                       {{0x10, 0x41, 0x10, 0x03, 0x52}, kFrame41},
                       true},
        RepetitionCase{"two good copies", {kFrame41, kFrame41}, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(SerialLinkMachineTest, DifferentFrameWhileEotIsAwaitedHandsTheFirstOverFirst) {
    Bytes_(kFrame41);
    const Seen second = Bytes_(kFrame42);
    ASSERT_EQ(second.handed.size(), 1u);
    EXPECT_EQ(second.handed[0], Bytes{0x41});
    EXPECT_EQ(second.written, Bytes{Machine::ACK});
    const Seen eot = Bytes_({Machine::EOT});
    ASSERT_EQ(eot.handed.size(), 1u);
    EXPECT_EQ(eot.handed[0], Bytes{0x42});
}

TEST_F(SerialLinkMachineTest, SameMessageAfterAFrameOfOursIsANewMessage) {
    Bytes_(kFrame41);
    Bytes_({Machine::EOT});
    SendAndLeave();
    Bytes_({Machine::ACK});
    Bytes_(kFrame41);
    const Seen eot = Bytes_({Machine::EOT});
    EXPECT_EQ(eot.handed.size(), 1u);
}

// A terminal that missed our ACK goes on repeating its frame even after it took one of ours:
// until the window of its retransmissions has passed, a good copy is no new message.
TEST_F(SerialLinkMachineTest, CopyAfterAFrameOfOursWithinTheTerminalsRetriesIsStillARepetition) {
    Bytes_(kFrame41);
    ASSERT_EQ(Timeout().handed.size(), 1u);  // no EOT came
    SendAndLeave();
    EXPECT_EQ(Bytes_({Machine::ACK}).acknowledged, 1);
    now += 1500;
    const Seen copy = Bytes_(kFrame41);
    EXPECT_EQ(copy.written, Bytes{Machine::ACK});
    EXPECT_TRUE(Bytes_({Machine::EOT}).handed.empty());
    // Long after the last copy the same bytes are a message of their own.
    now += Machine::kRepetitionWindowMs;
    Bytes_(kFrame41);
    EXPECT_EQ(Bytes_({Machine::EOT}).handed.size(), 1u);
}

TEST_F(SerialLinkMachineTest, WrongLrcIsNaked) {
    const Seen seen = Bytes_({0x10, 0x02, 0x41, 0x10, 0x03, 0x53});
    EXPECT_EQ(seen.written, Bytes{Machine::NAK});
    EXPECT_EQ(machine.CurrentState(), Machine::State::Idle);
}

TEST_F(SerialLinkMachineTest, FrameThatStopsArrivingIsDroppedAfterTheGap) {
    Bytes_({0x10, 0x02, 0x41});
    EXPECT_EQ(machine.CurrentState(), Machine::State::Receiving);
    EXPECT_EQ(machine.Deadline(), now + Machine::kReceiveGapMs);
    Timeout();
    EXPECT_TRUE(machine.ReadyToSend());
    // The ACK to a frame sent now is not taken for a byte of the dropped one.
    SendAndLeave();
    EXPECT_EQ(Bytes_({Machine::ACK}).acknowledged, 1);
}

TEST_F(SerialLinkMachineTest, AckTimeOutStartsWhenTheFrameHasLeftThePort) {
    const Seen sent = Send();
    EXPECT_EQ(sent.written, kOurFrame);
    EXPECT_EQ(machine.CurrentState(), Machine::State::Writing);
    Left();
    EXPECT_EQ(machine.Deadline(), now + Machine::kAckTimeoutMs);
    const Seen acked = Bytes_({Machine::ACK});
    EXPECT_EQ(acked.written, Bytes{Machine::EOT});
    EXPECT_EQ(acked.acknowledged, 1);
    EXPECT_TRUE(machine.ReadyToSend());
}

// A frame is written at most four times; the cause of the fourth failure picks the code.
// A give-up is certain only when every copy was answered (four NAKs: the terminal refused
// each) or none was (silence: no terminal there); a copy unanswered while the terminal answered
// others may have been taken, its ACK lost.
struct GiveUpCase {
    const char* what;
    std::vector<bool> naks;  // per write: the terminal NAKs (true) or stays silent (false)
    int code;
    bool uncertain;
};

class GiveUpTest : public SerialLinkMachineTest, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(GiveUpTest, FourthFailureReportsItsCode) {
    int writes = 0;
    std::vector<int> errors;
    bool uncertain = false;
    Seen seen = Send();
    for (bool nak : GetParam().naks) {
        writes += seen.framesWritten;
        Left();
        seen = nak ? Bytes_({Machine::NAK}) : Timeout();
        errors.insert(errors.end(), seen.errors.begin(), seen.errors.end());
        uncertain |= seen.uncertain;
    }
    EXPECT_EQ(writes, Machine::kMaxWrites) << GetParam().what;
    EXPECT_EQ(errors, std::vector<int>{GetParam().code}) << GetParam().what;
    EXPECT_EQ(uncertain, GetParam().uncertain) << GetParam().what;
    EXPECT_TRUE(machine.ReadyToSend());
}

INSTANTIATE_TEST_SUITE_P(Cases, GiveUpTest,
                         ::testing::Values(GiveUpCase{"four NAKs", {true, true, true, true}, Machine::kNakLimit, false},
                                           GiveUpCase{"silence", {false, false, false, false}, Machine::kNoAnswer, false},
                                           GiveUpCase{"NAKs then silence", {true, true, true, false}, Machine::kNoAnswer, true},
                                           GiveUpCase{"silence then a NAK", {false, false, false, true}, Machine::kNakLimit, true},
                                           GiveUpCase{"NAK, silence, two NAKs", {true, false, true, true}, Machine::kNakLimit, true}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(SerialLinkMachineTest, TerminalFrameDuringOurWriteIsTakenAndOursSentAgainAfter) {
    Send();
    const Seen collision = Bytes_(kFrame41);
    EXPECT_EQ(collision.written, Bytes{Machine::ACK}) << "ours is written to its end, then the ACK";
    const Seen eot = Bytes_({Machine::EOT});
    EXPECT_EQ(eot.handed.size(), 1u);
    EXPECT_EQ(eot.framesWritten, 1) << "our frame goes out again once the terminal's is dealt with";
    EXPECT_EQ(eot.written, kOurFrame);
}

TEST_F(SerialLinkMachineTest, TerminalThatAcknowledgesTheFrameItsOwnCrossedGetsItOnce) {
    SendAndLeave();
    Bytes_(kFrame41);
    const Seen ack = Bytes_({Machine::ACK});
    EXPECT_EQ(ack.acknowledged, 1);
    EXPECT_EQ(ack.written, Bytes{Machine::EOT});
    EXPECT_TRUE(ack.handed.empty()) << "the terminal's own EOT is still to come";
    const Seen eot = Bytes_({Machine::EOT});
    EXPECT_EQ(eot.handed.size(), 1u);
    EXPECT_EQ(eot.framesWritten, 0) << "not written again";
    EXPECT_TRUE(machine.ReadyToSend());
}

// The terminal's frame that comes well after ours left, instead of its ACK, shows that the
// terminal had ours and went on: written again, ours would be a second command to it.
TEST_F(SerialLinkMachineTest, TerminalFrameInsteadOfItsAckAcknowledgesOurs) {
    SendAndLeave();
    now += Machine::kCollisionWindowMs;
    const Seen answer = Bytes_(kFrame41);
    EXPECT_EQ(answer.acknowledged, 1);
    EXPECT_EQ(answer.written, Bytes{Machine::ACK});
    const Seen eot = Bytes_({Machine::EOT});
    EXPECT_EQ(eot.handed.size(), 1u);
    EXPECT_EQ(eot.framesWritten, 0);
    EXPECT_TRUE(machine.ReadyToSend());
}

TEST_F(SerialLinkMachineTest, CloseFinishesTheExchangeThenStops) {
    Bytes_(kFrame41);
    machine.OnClose(now);
    EXPECT_EQ(machine.Deadline(), now + Machine::kEotTimeoutMs);
    const Seen eot = Bytes_({Machine::EOT});
    EXPECT_EQ(eot.handed.size(), 1u);
    EXPECT_TRUE(Take(machine.OnDrained(now)).stopped);
}

TEST_F(SerialLinkMachineTest, CloseThatCannotFinishStopsAtItsBoundAndStillHandsOver) {
    Bytes_(kFrame41);
    now += 1900;
    Bytes_(kFrame41);  // the terminal repeats for ever and never sends the EOT
    machine.OnClose(now);
    const std::uint64_t closedAt = now;
    now += 1900;
    Bytes_(kFrame41);
    const Seen end = Timeout();
    EXPECT_EQ(now, closedAt + Machine::kCloseDrainMs);
    EXPECT_TRUE(end.stopped);
    EXPECT_EQ(end.handed.size(), 1u);
}

// The machine against a model terminal on a model line with faults in both directions,
// with our messages queued and the close at random moments. Each seed is one world.
TEST(SerialLinkModelTest, InvariantsHoldInRandomWorlds) {
    constexpr int kWorlds = 5000;
    int handed = 0;
    int acknowledged = 0;
    int faults = 0;
    for (int seed = 1; seed <= kWorlds; ++seed) {
        std::mt19937 random(static_cast<unsigned>(seed));
        std::vector<std::uint8_t> choices(200 + random() % 3000);
        for (std::uint8_t& choice : choices) choice = static_cast<std::uint8_t>(random());
        const SerialLinkModelResult result = RunSerialLinkModel(choices.data(), choices.size());
        if (!result.ok) {
            const std::vector<std::uint8_t> shortest = ShrinkSerialLinkModel(choices);
            const SerialLinkModelResult shown = RunSerialLinkModel(shortest.data(), shortest.size());
            std::string log;
            for (const std::string& line : shown.log) log += line + "\n";
            FAIL() << "seed " << seed << ": " << result.violation << "\nshortest run (" << shortest.size()
                   << " choices): " << shown.violation << "\n"
                   << log;
        }
        handed += result.handedOver;
        acknowledged += result.acknowledged;
        faults += result.faults;
    }
    // The worlds exercise what they are meant to: traffic both ways, and faults on the line.
    EXPECT_GT(handed, kWorlds);
    EXPECT_GT(acknowledged, kWorlds);
    EXPECT_GT(faults, kWorlds);
}

}  // namespace
