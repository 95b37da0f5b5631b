// A host application may end its process while one of the component's threads is still
// closing a socket or an event (a disconnect on its way through a worker, say) or reading
// the clock. The platform's process-wide tables and its system clock must still be there
// for that thread: the process exits cleanly instead of crashing in a destroyed object
// (the sanitizers turn such a use into a failed exit).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Socket.h"

namespace {

// Each loop keeps one entry of its own in the table, so the table is never empty.
void SocketsInALoop() {
    platform::socket(platform::AF_INET, platform::SOCK_STREAM, 0);
    for (;;) {
        const platform::SOCKET s = platform::socket(platform::AF_INET, platform::SOCK_STREAM, 0);
        if (s != platform::INVALID_SOCKET) platform::closesocket(s);
    }
}

void NamedEventsInALoop() {
    // Held to the end, reachable, as a session's events are while the process exits.
    static platform::HANDLE kept = platform::CreateEventA(false, false, "KoruProcessExitTestKept");
    (void)kept;
    for (;;) {
        platform::HANDLE event = platform::CreateEventA(false, false, "KoruProcessExitTest");
        if (event != nullptr) platform::CloseHandle(event);
    }
}

void ClockReadsInALoop() {
    for (;;) {
        platform::SYSTEMTIME now{};
        platform::GetLocalTime(&now);
        (void)platform::GetTickCount64();
    }
}

struct ExitCase {
    const char* name;
    void (*loop)();
};

class ProcessExitTest : public ::testing::TestWithParam<ExitCase> {};

// The child starts the thread, lets it run a while, then exits from the main thread.
[[noreturn]] void ExitWhileTheThreadRuns(void (*loop)()) {
    std::thread(loop).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::exit(0);
}

TEST_P(ProcessExitTest, TheProcessExitsCleanlyWhileAThreadStillUsesTheTable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 3; ++round) {
        EXPECT_EXIT(ExitWhileTheThreadRuns(GetParam().loop), ::testing::ExitedWithCode(0), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ProcessExitTest,
                         ::testing::Values(ExitCase{"Sockets", &SocketsInALoop},
                                           ExitCase{"NamedEvents", &NamedEventsInALoop},
                                           ExitCase{"Clock", &ClockReadsInALoop}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

}  // namespace
