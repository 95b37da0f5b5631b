// What a test of a socket user holds before it starts: the process's threads and descriptors,
// the component's open sockets and its socket library starts, so that the end of the test can
// show every one of them given back.
#pragma once

#include "common/LoopbackServer.h"
#include "common/ProcessCounts.h"

struct TcpResources {
    ProcessCounts process;
    int sockets = 0;
    int startups = 0;

    static TcpResources Take();
    // Expects all of them back. The server's accepted connection is closed first, so the
    // descriptors count only what the component held.
    void ExpectBack(LoopbackServer& server) const;
};
