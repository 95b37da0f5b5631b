/*
 * Takes a snapshot of four counts before a test and expects them back afterwards, waiting for the
 * threads to end before it compares the rest.
 */
#include "common/TcpResources.h"

#include <gtest/gtest.h>

#include "platform/Socket.h"

TcpResources TcpResources::Take() {
    TcpResources taken;
    taken.process = BaselineCounts();
    taken.sockets = platform::OpenSocketCount();
    taken.startups = platform::WsaStartupCount();
    return taken;
}

void TcpResources::ExpectBack(LoopbackServer& server) const {
    ProcessCounts now;
    // The server's client is still open here and would hold up a wait on descriptors, so kAnyCount
    // leaves them out until it is closed below.
    EXPECT_TRUE(CountsBackTo({process.threads, kAnyCount}, now)) << now << " (was " << process << ")";
    EXPECT_EQ(platform::OpenSocketCount(), sockets);
    EXPECT_EQ(platform::WsaStartupCount(), startups);
    server.CloseClient();
    EXPECT_EQ(DescriptorCount(), process.descriptors);
}
