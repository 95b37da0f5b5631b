/*
 * Exercises the platform layer's events, waits and thread handles, mostly with real threads and
 * real delays. Tests pass worker threads a pointer to their own locals or an event handle, and in
 * most cases wait on the thread handle before those go away. Workers report through an atomic
 * counter or their exit code, which the test thread then checks. Waits on worker threads, and the
 * workers' own waits, carry time limits, so a lost wake shows up as a failed expectation instead
 * of a hang.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/Thread.h"

using namespace platform;

namespace {

// Lives on the test's stack and is shared by both waiters, so the test has to see both threads end
// before it returns.
struct WaitArgs {
    HANDLE event;
    std::atomic<int>* released;
};

DWORD WaitOnce(void* argument) {
    auto* args = static_cast<WaitArgs*>(argument);
    // A wait that times out adds nothing, so the counter holds just the waits the event ended.
    if (WaitForSingleObject(args->event, 2000) == WAIT_OBJECT_0) args->released->fetch_add(1);
    return 0;
}

long long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(EventTest, AutoResetReleasesExactlyOneOfTwoWaiters) {
    HANDLE event = CreateEventA(false, false, nullptr);
    std::atomic<int> released{0};
    WaitArgs args{event, &released};
    HANDLE first = CreateThread(WaitOnce, &args, nullptr);
    HANDLE second = CreateThread(WaitOnce, &args, nullptr);
    Sleep(100);  // both threads are waiting by now; the assertion below holds either way
    ASSERT_TRUE(SetEvent(event));
    // Leaves a second waiter, if one set had released both, time to count itself before the check.
    Sleep(300);
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // consumed by the waiter
    // The remaining waiter is about 400 ms into its 2000 ms limit, so this set still reaches it
    // and brings the count to 2.
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(first, 3000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 3000), WAIT_OBJECT_0);
    EXPECT_EQ(released.load(), 2);
    CloseHandle(first);
    CloseHandle(second);
    CloseHandle(event);
}

TEST(EventTest, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
    HANDLE events[3] = {CreateEventA(false, false, nullptr), CreateEventA(false, false, nullptr),
                        CreateEventA(false, false, nullptr)};
    // Set in the order 2, then 1, so that a first result of 1 can only come from index order, not
    // from which was set first. Each wait consumes one event, hence 1, then 2, then a timeout.
    SetEvent(events[2]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, 0), WAIT_TIMEOUT);
    for (HANDLE e : events) CloseHandle(e);
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    HANDLE event = CreateEventA(true, false, nullptr);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(EventTest, TimeOutReturns258AfterTheInterval) {
    HANDLE events[2] = {CreateEventA(true, false, nullptr), CreateEventA(false, false, nullptr)};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, events, 120), 258u);
    long long elapsed = ElapsedMs(start);
    // The lower bound sits 10 ms under the requested 120 to allow for timer granularity; the upper
    // one is wide so that a busy machine doesn't fail the test.
    EXPECT_GE(elapsed, 110);
    EXPECT_LT(elapsed, 2000);
    for (HANDLE e : events) CloseHandle(e);
}

TEST(EventTest, SetFromAnotherThreadWakesAnInfiniteWait) {
    HANDLE events[2] = {CreateEventA(false, false, nullptr), CreateEventA(false, false, nullptr)};
    HANDLE setter = CreateThread(
        [](void* argument) -> DWORD {
            // Lets the main thread enter its wait first. If the set came earlier, the auto-reset
            // event would stay signalled and the wait would still return index 1.
            Sleep(50);
            SetEvent(static_cast<HANDLE*>(argument)[1]);
            return 7;
        },
        events, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(2, events, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(setter, 2000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(setter, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(setter);
    for (HANDLE e : events) CloseHandle(e);
}

// Wakes go out after the lock is left and may land on a waiter whose wait has ended and
// whose slot another wait now uses: with short waits coming and going beside it, every
// set of a ping-pong is still seen and nothing is woken for a set that did not happen.
TEST(EventTest, PingPongLosesNoSetWhileOtherTimedWaitsComeAndGo) {
    struct PingPong {
        HANDLE ping = CreateEventA(false, false, nullptr);
        HANDLE pong = CreateEventA(false, false, nullptr);
        HANDLE idle = CreateEventA(true, false, nullptr);
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
    } shared;
    constexpr int kRounds = 2000;
    HANDLE answerer = CreateThread(
        [](void* argument) -> DWORD {
            auto* p = static_cast<PingPong*>(argument);
            for (int i = 0; i < kRounds; ++i) {
                if (WaitForSingleObject(p->ping, 5000) != WAIT_OBJECT_0) return 1;
                // Counted before the pong is set, so once the main thread has seen the last pong
                // the counter already stands at 2000.
                p->answered.fetch_add(1);
                SetEvent(p->pong);
            }
            return 0;
        },
        &shared, nullptr);
    HANDLE bystander = CreateThread(
        [](void* argument) -> DWORD {
            auto* p = static_cast<PingPong*>(argument);
            // The idle event is never set, so with 1 ms waits this thread keeps starting and
            // ending waits, and any result but a timeout is a wake without a set.
            HANDLE both[2] = {p->idle, p->idle};
            while (!p->stop.load()) {
                if (WaitForMultipleObjects(2, both, 1) != WAIT_TIMEOUT) return 1;
            }
            return 0;
        },
        &shared, nullptr);
    int rounds = 0;
    for (; rounds < kRounds; ++rounds) {
        SetEvent(shared.ping);
        if (WaitForSingleObject(shared.pong, 5000) != WAIT_OBJECT_0) break;
    }
    // Must come before the joins below, since the bystander loops until it sees this flag.
    shared.stop = true;
    EXPECT_EQ(rounds, kRounds);
    EXPECT_EQ(shared.answered.load(), kRounds);
    for (HANDLE thread : {answerer, bystander}) {
        ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
        // Starts at a value neither thread returns, so a 0 afterwards must have come from the
        // thread.
        DWORD code = 9;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(thread);
    }
    // Both auto-reset events must end unsignalled: each set was used up by exactly one wait.
    EXPECT_EQ(WaitForSingleObject(shared.ping, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(shared.pong, 0), WAIT_TIMEOUT);
    for (HANDLE e : {shared.ping, shared.pong, shared.idle}) CloseHandle(e);
}

// The link gives its events names; two links, two sessions or two processes must still
// never share one.
TEST(EventTest, ANameNeverSharesAnEvent) {
    HANDLE first = CreateEventA(true, false, "ThreadReadyEvent");
    HANDLE second = CreateEventA(true, false, "ThreadReadyEvent");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "setting one wakes nobody waiting on the other";
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    CloseHandle(first);
    CloseHandle(second);
}

TEST(EventTest, BadArgumentsFail) {
    HANDLE none = nullptr;
    EXPECT_EQ(WaitForSingleObject(none, 0), WAIT_FAILED);
    // The array pointer is valid here, so it is the count of zero that is put to the test.
    EXPECT_EQ(WaitForMultipleObjects(0, &none, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(nullptr));
}

TEST(ThreadTest, ClosingARunningThreadDetachesItSafely) {
    HANDLE gate = CreateEventA(true, false, nullptr);
    HANDLE thread = CreateThread(
        [](void* argument) -> DWORD {
            WaitForSingleObject(static_cast<HANDLE>(argument), 2000);
            return 0;
        },
        gate, nullptr);
    // The thread may still be waiting on the gate, so closing its handle must neither end it nor
    // block. With the handle gone it can't be joined, which is why a short sleep precedes closing
    // the gate.
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(gate);
    Sleep(50);
    CloseHandle(gate);
}
