#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/Thread.h"

using namespace platform;

namespace {

struct WaitArgs {
    HANDLE event;
    std::atomic<int>* released;
};

DWORD WaitOnce(void* argument) {
    auto* args = static_cast<WaitArgs*>(argument);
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
    Sleep(300);
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // consumed by the waiter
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
    EXPECT_GE(elapsed, 110);
    EXPECT_LT(elapsed, 2000);
    for (HANDLE e : events) CloseHandle(e);
}

TEST(EventTest, SetFromAnotherThreadWakesAnInfiniteWait) {
    HANDLE events[2] = {CreateEventA(false, false, nullptr), CreateEventA(false, false, nullptr)};
    HANDLE setter = CreateThread(
        [](void* argument) -> DWORD {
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

TEST(EventTest, SecondCreateOfANameReturnsTheSameEvent) {
    HANDLE first = CreateEventA(true, false, "KoruTestNamedEvent");
    HANDLE second = CreateEventA(false, false, "KoruTestNamedEvent");
    EXPECT_EQ(first, second);
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    CloseHandle(second);
    // Still alive through the first reference.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    CloseHandle(first);
    HANDLE fresh = CreateEventA(true, false, "KoruTestNamedEvent");
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
}

TEST(EventTest, BadArgumentsFail) {
    HANDLE none = nullptr;
    EXPECT_EQ(WaitForSingleObject(none, 0), WAIT_FAILED);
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
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(gate);
    Sleep(50);
    CloseHandle(gate);
}
