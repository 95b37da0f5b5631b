/*
 * Drives the host simulator through real loopback connections and checks its scripted replies and
 * its failure modes. SetUp creates a host with two replies, and each test starts it, connects
 * RouterPeer clients and switches modes while it runs. After each test the host is destroyed and
 * the process counts must match those taken before it existed.
 */
#include "sim/HostSimulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/ProcessCounts.h"
#include "sim/EcrPeer.h"

namespace {

class HostSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<sim::HostSimulator>();
        host->SetReplies({"FIRST", "SECOND"});
    }
    void TearDown() override {
        // The host has to be gone before counting, or what it still holds would be counted as left
        // behind.
        host.reset();
        ProcessCounts after;
        CountsBackTo(before, after);
        EXPECT_EQ(after, before);
    }
    // Initialised while the fixture is constructed, so it is taken before SetUp creates the host.
    const ProcessCounts before = BaselineCounts();
    std::unique_ptr<sim::HostSimulator> host;
};

TEST_F(HostSimulatorTest, AnswersEachRequestWithTheNextReplyAndRepeatsTheLast) {
    ASSERT_TRUE(host->Start());
    ecrpeer::RouterPeer peer(host->Port());
    ASSERT_TRUE(peer.Ok());
    std::string reply;
    // There are two replies for three requests, so the third gets "SECOND" again.
    for (const char* expected : {"FIRST", "SECOND", "SECOND"}) {
        ASSERT_TRUE(peer.Send("0200REQUEST"));
        ASSERT_TRUE(peer.Receive(reply, 3000));
        EXPECT_EQ(reply, expected);
    }
    EXPECT_EQ(host->Requests(), (std::vector<std::string>{"0200REQUEST", "0200REQUEST", "0200REQUEST"}));
}

TEST_F(HostSimulatorTest, FailureModes) {
    ASSERT_TRUE(host->Start());
    std::string reply;

    host->SetMode(sim::HostMode::Close);
    {
        ecrpeer::RouterPeer peer(host->Port());
        ASSERT_TRUE(peer.Send("R"));
        EXPECT_TRUE(peer.Closed(3000)) << "close: connection ends without a reply";
    }
    host->SetMode(sim::HostMode::Stall);
    {
        ecrpeer::RouterPeer peer(host->Port());
        ASSERT_TRUE(peer.Send("R"));
        EXPECT_FALSE(peer.Receive(reply, 300)) << "stall: nothing comes";
    }
    host->SetMode(sim::HostMode::Oversize);
    {
        ecrpeer::RouterPeer peer(host->Port());
        ASSERT_TRUE(peer.Send("R"));
        // 4097 is 0x1001, sent high byte first as 0x10 and 0x01.
        EXPECT_EQ(ecrpeer::ReadByte(peer.Fd(), 3000), 0x10) << "oversize: length field 4097";
        EXPECT_EQ(ecrpeer::ReadByte(peer.Fd(), 3000), 0x01);
    }
    host->SetMode(sim::HostMode::Refuse);
    // Waiting for this record entry makes sure the listener is gone before the next connection is
    // tried.
    ASSERT_TRUE(host->Record().WaitFor(sim::SimEntry::Kind::Link, "listening stopped", 3000));
    {
        ecrpeer::RouterPeer peer(host->Port());
        EXPECT_FALSE(peer.Ok()) << "refuse: nothing listens";
    }
    host->SetMode(sim::HostMode::Reply);
    // Up to 50 tries with 20 ms pauses give the host about a second to listen again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ecrpeer::RouterPeer peer(host->Port());
        if (!peer.Ok()) {
            poll(nullptr, 0, 20);  // the I/O thread listens again when it wakes
            continue;
        }
        ASSERT_TRUE(peer.Send("R"));
        ASSERT_TRUE(peer.Receive(reply, 3000));
        // Still the first reply, so the requests made in the failure modes used none up.
        EXPECT_EQ(reply, "FIRST") << "listening again on the same port";
        return;
    }
    FAIL() << "the host did not listen again";
}

// A connection that was open before the host began refusing, or accepted just before its
// listener closed, must not be answered: an empty reply would pass for an approval.
TEST_F(HostSimulatorTest, RefuseHoldsWhenSetModeReturnsAndAnOpenConnectionGetsNoReply) {
    ASSERT_TRUE(host->Start());
    ecrpeer::RouterPeer open(host->Port());
    ASSERT_TRUE(open.Ok());
    std::string reply;
    ASSERT_TRUE(open.Send("R"));
    // A finished exchange proves that the host has accepted this connection; connect alone can
    // succeed while it still waits in the listen queue.
    ASSERT_TRUE(open.Receive(reply, 3000));

    host->SetMode(sim::HostMode::Refuse);
    {
        ecrpeer::RouterPeer late(host->Port());
        EXPECT_FALSE(late.Ok()) << "refusing as soon as SetMode has returned";
    }
    open.Send("R");
    EXPECT_FALSE(open.Receive(reply, 300)) << "no reply, not even an empty one: " << reply.size() << " bytes";
    EXPECT_TRUE(open.Closed(3000));

    host->SetMode(sim::HostMode::Reply);
    ecrpeer::RouterPeer again(host->Port());
    ASSERT_TRUE(again.Ok()) << "listening again as soon as SetMode has returned";
    ASSERT_TRUE(again.Send("R"));
    ASSERT_TRUE(again.Receive(reply, 3000));
    // The first exchange used "FIRST", so this is the next reply.
    EXPECT_EQ(reply, "SECOND");
}

}  // namespace
