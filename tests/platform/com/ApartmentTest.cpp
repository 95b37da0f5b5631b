/*
 * Checks how calls travel between threads in the COM layer. An object is marshalled into a stream
 * on its owning thread, a second thread takes a proxy out and calls it, and the call waits in the
 * owner's queue until the owner pumps messages or waits for handles. The pump descriptor tells
 * through poll whether something is queued. Other tests end the owning apartment early and expect
 * callers to be disconnected instead of left hanging. The fixture compares process-wide counts
 * before and after each test to find leaks.
 */
#include "platform/com/Apartment.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestObjects.h"
#include "common/ProcessCounts.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/com/Marshal.h"
#include "platform/com/PumpDescriptor.h"

using namespace platform;
using comtest::ApartmentScope;
using comtest::CTestTarget;
using comtest::ITestTarget;

namespace {

// A time-out of 0 only looks. Polling reads nothing, so the state of the descriptor is left as it
// was.
bool Readable(int descriptor, int timeoutMs) {
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

long long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Takes a proxy out of `stream` on a thread of the multithreaded apartment and calls it.
struct Caller {
    // Makes `calls` calls (1 or 2) through the proxy.
    explicit Caller(IStream* stream, int calls = 2) {
        // The thread is started in the constructor body, when the members declared after it are
        // initialized. Starting it in an initializer list would let it write to them too early.
        thread = std::thread([this, stream, calls] {
            const LONG value = 21;
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            ITestTarget* proxy = nullptr;
            unmarshalled = CoGetInterfaceAndReleaseStream(stream, comtest::IID_ITestTarget,
                                                          reinterpret_cast<void**>(&proxy));
            if (SUCCEEDED(unmarshalled)) {
                result = proxy->Record(value, &doubled);
                // Set only after the first call has come back, so it stays false as long as that
                // call waits for the owner.
                returned = true;
                if (calls > 1) second = proxy->Record(value, &doubled);
                proxy->Release();
            }
            CoUninitialize();
        });
    }
    // Joining blocks until the calls return, so the owner must have pumped them or ended its
    // apartment before this object goes.
    ~Caller() {
        if (thread.joinable()) thread.join();
    }
    std::thread thread;
    std::atomic<HRESULT> unmarshalled{E_FAIL};
    std::atomic<HRESULT> result{E_FAIL};
    std::atomic<HRESULT> second{E_FAIL};
    std::atomic<bool> returned{false};
    // Not atomic, so read it only after joining the thread.
    LONG doubled = 0;
};

class ApartmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registered before the baseline is taken, so anything the registration keeps is not
        // mistaken for a leak.
        comtest::RegisterTestTargetProxy();
        m_baseline = BaselineCounts();
    }
    void TearDown() override {
        ProcessCounts after;
        CountsBackTo(m_baseline, after);
        EXPECT_EQ(after, m_baseline);
    }

private:
    ProcessCounts m_baseline;
};

}  // namespace

TEST_F(ApartmentTest, InitializeCountsAndRefusesTheOtherKind) {
    // A fresh thread belongs to no apartment yet, and the test's own thread stays untouched.
    std::thread([] {
        EXPECT_EQ(GetApartmentPumpDescriptor(), -1);
        EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_APARTMENTTHREADED), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
        // The refused call does not count. The S_OK and the S_FALSE above are the two that need a
        // CoUninitialize.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_GE(GetApartmentPumpDescriptor(), 0);
        CoUninitialize();
        EXPECT_GE(GetApartmentPumpDescriptor(), 0);  // one CoInitializeEx still open
        CoUninitialize();
        EXPECT_EQ(GetApartmentPumpDescriptor(), -1);
        CoUninitialize();  // unbalanced: ignored

        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(GetApartmentPumpDescriptor(), -1);  // no queue in the multithreaded apartment
        EXPECT_EQ(PumpMessages(0), 0u);
        CoUninitialize();
    }).join();
}

TEST_F(ApartmentTest, MarshalledCallRunsOnTheOwnerOnlyWhilePumpingAndCallerWaits) {
    CTestTarget target;
    ApartmentScope sta(COINIT_APARTMENTTHREADED);
    ASSERT_EQ(sta.result, S_OK);
    const int pump = GetApartmentPumpDescriptor();
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &target, &stream), S_OK);
    Caller caller(stream, 1);
    ASSERT_TRUE(Readable(pump, 5000));  // the call waits in the queue
    // Leaves time for a call that wrongly ran without the pump to show up in the target.
    Sleep(100);
    EXPECT_TRUE(target.Values().empty());
    EXPECT_FALSE(caller.returned.load());

    EXPECT_GE(PumpMessages(5000), 1u);  // with the proxy's release when it came in time
    ASSERT_EQ(target.Values(), std::vector<LONG>{21});
    EXPECT_EQ(target.Threads()[0], std::this_thread::get_id());
    // The proxy's release arrives in its turn.
    for (int i = 0; i < 100 && target.references.load() > 0; ++i) PumpMessages(50);
    caller.thread.join();
    EXPECT_TRUE(caller.returned.load());
    EXPECT_EQ(caller.result.load(), S_OK);
    EXPECT_EQ(caller.doubled, 42);
    EXPECT_EQ(target.references.load(), 0u);
    // The last release, too, must run on the owning thread, not on the thread that dropped the
    // proxy.
    EXPECT_EQ(target.releaseThread, std::this_thread::get_id());
    EXPECT_FALSE(Readable(pump, 0));
}

TEST_F(ApartmentTest, PumpDescriptorIsReadableExactlyWhileCallsWait) {
    CTestTarget target;
    ApartmentScope sta(COINIT_APARTMENTTHREADED);
    ASSERT_EQ(sta.result, S_OK);
    const int pump = GetApartmentPumpDescriptor();
    EXPECT_FALSE(Readable(pump, 0));
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &target, &stream), S_OK);
    Caller caller(stream);
    ASSERT_TRUE(Readable(pump, 5000));
    EXPECT_TRUE(Readable(pump, 0));  // polling does not consume it
    // The queue receives two calls and then the proxy's release, one after another, as the caller
    // waits for each call. The references reach zero only with the release, so the loop covers all
    // three, and each time the descriptor is readable a pump must find work.
    while (target.references.load() > 0) {
        ASSERT_TRUE(Readable(pump, 5000));
        EXPECT_GE(PumpMessages(0), 1u);
    }
    caller.thread.join();
    EXPECT_FALSE(Readable(pump, 0));
    EXPECT_EQ(target.Values().size(), 2u);
}

TEST_F(ApartmentTest, PumpWaitsForItsTimeOutWhenNothingArrives) {
    ApartmentScope sta(COINIT_APARTMENTTHREADED);
    ASSERT_EQ(sta.result, S_OK);
    EXPECT_EQ(PumpMessages(0), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PumpMessages(150), 0u);
    EXPECT_GE(ElapsedMs(start), 140);
    EXPECT_LT(ElapsedMs(start), 2000);
}

TEST_F(ApartmentTest, WaitForHandlesRunsIncomingCallsMeanwhile) {
    CTestTarget target;
    ApartmentScope sta(COINIT_APARTMENTTHREADED);
    ASSERT_EQ(sta.result, S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &target, &stream), S_OK);
    // A manual-reset event stays set after the wait, which is why it is reset before the time-out
    // is tried below.
    HANDLE finished = CreateEventA(true, false, nullptr);
    std::thread worker([stream, finished] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ITestTarget* proxy = nullptr;
        CoGetInterfaceAndReleaseStream(stream, comtest::IID_ITestTarget, reinterpret_cast<void**>(&proxy));
        LONG doubled = 0;
        proxy->Record(5, &doubled);
        proxy->Release();
        CoUninitialize();
        SetEvent(finished);
    });
    // An index that no handle has, so that the 0 checked below must have been written by the wait.
    DWORD index = 99;
    // The worker sets the event only after its call has returned, so this wait succeeds only if it
    // runs the call meanwhile; a plain wait would block both sides until the time-out.
    EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_DEFAULT, 5000, 1, &finished, &index), S_OK);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(target.Values(), std::vector<LONG>{5});
    worker.join();
    PumpMessages(0);  // the proxy's release
    EXPECT_EQ(target.references.load(), 0u);

    ResetEvent(finished);
    EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_DEFAULT, 50, 1, &finished, &index), RPC_S_CALLPENDING);
    EXPECT_EQ(CoWaitForMultipleHandles(1, 50, 1, &finished, &index), E_INVALIDARG);
    CloseHandle(finished);
}

TEST_F(ApartmentTest, CallToAnEndedApartmentIsDisconnected) {
    struct Case {
        const char* name;
        bool uninitialize;  // else the owning thread just ends
    };
    for (const Case& c : {Case{"CoUninitialize", true}, Case{"thread end", false}}) {
        SCOPED_TRACE(c.name);
        CTestTarget target;
        IStream* stream = nullptr;
        std::atomic<int> pump{-1};
        HANDLE leave = CreateEventA(true, false, nullptr);
        std::thread owner([&] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &target, &stream);
            // Stored last, so once the test's thread sees a descriptor, the stream is ready as
            // well.
            pump = GetApartmentPumpDescriptor();
            WaitForSingleObject(leave, INFINITE);  // never pumps
            if (c.uninitialize) CoUninitialize();
        });
        while (pump.load() < 0) Sleep(1);
        {
            Caller caller(stream);
            // Makes sure the first call is already queued when the owner leaves. It is then cut
            // off while waiting, whereas the second call is made after the apartment has ended;
            // both must fail the same way.
            ASSERT_TRUE(Readable(pump.load(), 5000));
            SetEvent(leave);
            owner.join();
            caller.thread.join();
            EXPECT_EQ(caller.unmarshalled.load(), S_OK);
            EXPECT_EQ(caller.result.load(), RPC_E_DISCONNECTED);
            EXPECT_EQ(caller.second.load(), RPC_E_DISCONNECTED);
        }
        EXPECT_TRUE(target.Values().empty());
        EXPECT_EQ(target.references.load(), 0u);  // released by the ending apartment
        CloseHandle(leave);
    }
}

TEST_F(ApartmentTest, ProxyTakenAfterTheApartmentEndedIsRefused) {
    CTestTarget target;
    IStream* stream = nullptr;
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &target, &stream);
        CoUninitialize();
    }).join();
    EXPECT_EQ(target.references.load(), 0u);
    ApartmentScope mta(COINIT_MULTITHREADED);
    ASSERT_EQ(mta.result, S_OK);
    // A non-null start value shows that the failing call clears the output pointer.
    void* proxy = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, comtest::IID_ITestTarget, &proxy), RPC_E_DISCONNECTED);
    EXPECT_EQ(proxy, nullptr);
}
