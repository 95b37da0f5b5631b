/*
 * Passes interface pointers between threads through streams and checks which thread the calls and
 * releases arrive on. The test thread is a single-threaded apartment that owns most of the
 * objects; helper threads unmarshal the streams and call back through proxies. Such calls run only
 * while the owner pumps messages or waits for an outgoing call of its own, so the tests pump
 * before they join a thread that needs the owner. Objects start with no references, and a return
 * to 0 shows that streams and proxies gave theirs back.
 */
#include "platform/com/Marshal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestObjects.h"
#include "common/ProcessCounts.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/com/Apartment.h"
#include "platform/com/Dispatch.h"
#include "platform/com/InterfaceProxy.h"

using namespace platform;
using comtest::CRecordingSink;
using comtest::CTestTarget;
using comtest::ITestTarget;

namespace {

class MarshalTest : public ::testing::Test {
protected:
    void SetUp() override {
        comtest::RegisterTestTargetProxy();
        // Taken before the apartment is entered, so TearDown must leave the apartment before it
        // compares the thread counts.
        m_threads = BaselineCounts().threads;
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        m_initialized = true;
    }
    void TearDown() override {
        if (m_initialized) CoUninitialize();
        ProcessCounts after;
        CountsBackTo({m_threads, kAnyCount}, after);
        EXPECT_EQ(after.threads, m_threads);
    }

    // Pumps until `done` holds, for at most five seconds.
    template <class Condition>
    bool PumpUntil(Condition done) {
        // A hundred rounds of 50 ms make the five seconds. The condition is read once more after
        // the last round, so a call that arrives in it still counts.
        for (int i = 0; i < 100 && !done(); ++i) PumpMessages(50);
        return done();
    }

private:
    int m_threads = 0;
    bool m_initialized = false;
};

}  // namespace

TEST_F(MarshalTest, RefusesBadArgumentsAndInterfacesWithoutProxy) {
    CTestTarget target;
    // An invalid start value, so that the null check proves a refusal clears the pointer.
    IStream* stream = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, nullptr, &stream), E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &target, nullptr), E_POINTER);
    // The object does answer IUnknown, but a single-threaded owner needs a proxy to hand it over
    // and there is none for that interface.
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IUnknown, &target, &stream), E_NOINTERFACE);
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &target, &stream), E_NOINTERFACE);
    // The refused attempts must not leave a reference on the object.
    EXPECT_EQ(target.references.load(), 0u);
    void* object = nullptr;
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(nullptr, comtest::IID_ITestTarget, &object), E_INVALIDARG);

    // This thread never calls CoInitializeEx, so it has no apartment to marshal from.
    std::thread([&] {
        IStream* outside = nullptr;
        EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &target, &outside),
                  CO_E_NOTINITIALIZED);
    }).join();
}

TEST_F(MarshalTest, OwnerTakesTheObjectItselfBackAndStreamHoldsOneReference) {
    CTestTarget target;
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &target, &stream), S_OK);
    EXPECT_EQ(target.references.load(), 1u);
    ITestTarget* direct = nullptr;
    // The stream is read in the apartment that wrote it, so the real pointer comes back and no
    // proxy is made.
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, comtest::IID_ITestTarget, reinterpret_cast<void**>(&direct)),
              S_OK);
    EXPECT_EQ(direct, static_cast<ITestTarget*>(&target));
    EXPECT_EQ(target.references.load(), 1u);  // the stream's reference went, the caller's came
    direct->Release();
}

TEST_F(MarshalTest, StreamReleasedUnreadElsewhereGivesItsReferenceBackOnTheOwner) {
    CTestTarget target;
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &target, &stream), S_OK);
    std::thread([stream] { stream->Release(); }).join();
    // The join did not pump, so the release is still waiting for the owner and the stream's
    // reference remains.
    EXPECT_EQ(target.references.load(), 1u);  // not off the owner's thread
    // Pumping lets the owner carry out the waiting release on its own thread.
    ASSERT_TRUE(PumpUntil([&] { return target.references.load() == 0; }));
    EXPECT_EQ(target.releaseThread, std::this_thread::get_id());
}

TEST_F(MarshalTest, ProxyAnswersOnlyItsInterfaceAndFailureResultsPassThrough) {
    CTestTarget target;
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &target, &stream), S_OK);
    std::atomic<bool> done{false};
    // Plain variables are enough here because they are read only after the join; done is atomic
    // because the test thread polls it while the helper runs.
    HRESULT wrongInterface = S_OK, dispatch = S_OK, failure = S_OK, viaUnknown = E_FAIL;
    std::thread caller([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IUnknown* unknown = nullptr;
        // The stream is used up even though the interface is refused, so its reference must still
        // go back to the owner, as the pump after the join checks.
        wrongInterface = CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&unknown));
        done = true;
        CoUninitialize();
    });
    caller.join();
    EXPECT_EQ(wrongInterface, E_NOINTERFACE);
    ASSERT_TRUE(PumpUntil([&] { return target.references.load() == 0; }));

    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &target, &stream), S_OK);
    done = false;
    std::thread second([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IUnknown* unknown = nullptr;
        // The stream was written for ITestTarget, yet it can be read as IUnknown; from there the
        // proxy gives ITestTarget and refuses IDispatch.
        viaUnknown = CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, reinterpret_cast<void**>(&unknown));
        if (SUCCEEDED(viaUnknown)) {
            void* other = nullptr;
            dispatch = unknown->QueryInterface(IID_IDispatch, &other);
            ITestTarget* typed = nullptr;
            unknown->QueryInterface(comtest::IID_ITestTarget, reinterpret_cast<void**>(&typed));
            LONG doubled = 0;
            // The object's own failure for -3 must come back through the proxy as the result of
            // the call.
            failure = typed->Record(-3, &doubled);
            typed->Release();
            unknown->Release();
        }
        done = true;
        CoUninitialize();
    });
    // The helper's Record waits for this thread to run it. Joining first would leave the two
    // threads waiting for each other.
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    second.join();
    EXPECT_EQ(viaUnknown, S_OK);
    EXPECT_EQ(dispatch, E_NOINTERFACE);
    EXPECT_EQ(failure, E_INVALIDARG);
    ASSERT_TRUE(PumpUntil([&] { return target.references.load() == 0; }));
}

TEST_F(MarshalTest, DispatchProxyCarriesInvokeWithArgumentsToTheOwner) {
    std::vector<comtest::ReceivedEvent> log;
    CRecordingSink sink(1, &log);
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &sink, &stream), S_OK);
    // Doubles as the finish signal: the test thread pumps until it turns to S_OK, and a failed
    // Invoke lets that wait run out.
    std::atomic<HRESULT> invoked{E_FAIL};
    std::thread caller([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IDispatch* proxy = nullptr;
        CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&proxy));
        VARIANT arguments[2];
        VariantInit(&arguments[0]);
        VariantInit(&arguments[1]);
        arguments[0].vt = VT_I4;
        arguments[0].lVal = 0;
        arguments[1].vt = VT_I4;
        arguments[1].lVal = 2;
        DISPPARAMS params{arguments, nullptr, 2, 0};
        invoked = proxy->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        proxy->Release();
        CoUninitialize();
    });
    ASSERT_TRUE(PumpUntil([&] { return invoked.load() == S_OK; }));
    caller.join();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].dispid, 3);
    EXPECT_EQ(log[0].arguments, (std::vector<LONG>{0, 2}));
    // The call was made on the helper thread, but the sink must see it on the thread that owns it.
    EXPECT_EQ(sink.invokeThread, std::this_thread::get_id());
    // The proxy's release may still be on its way after the join, so the owner pumps once more.
    ASSERT_TRUE(PumpUntil([&] { return sink.references.load() == 0; }));
}

TEST_F(MarshalTest, WaitingOwnerOfItsOwnApartmentServesCallsBackIntoIt) {
    // The owner calls into a second apartment, whose object calls back into the owner
    // while the owner still waits for its outgoing call: the owner must run that call.
    CTestTarget local;
    IStream* toLocal = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &local, &toLocal), S_OK);

    CTestTarget remote;
    IStream* toRemote = nullptr;
    HANDLE remoteReady = CreateEventA(true, false, nullptr);
    std::atomic<bool> leave{false};
    std::thread other([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ITestTarget* back = nullptr;
        CoGetInterfaceAndReleaseStream(toLocal, comtest::IID_ITestTarget, reinterpret_cast<void**>(&back));
        remote.during = [&] {
            LONG doubled = 0;
            back->Record(7, &doubled);
        };
        CoMarshalInterThreadInterfaceInStream(comtest::IID_ITestTarget, &remote, &toRemote);
        // Signalled only after toRemote is filled, since the test thread reads that stream as soon
        // as its wait ends.
        SetEvent(remoteReady);
        while (!leave.load()) PumpMessages(20);
        // The callback refers to back, so it is cleared before back is released.
        remote.during = nullptr;
        back->Release();
        CoUninitialize();
    });
    ASSERT_EQ(WaitForSingleObject(remoteReady, 5000), WAIT_OBJECT_0);
    ITestTarget* proxy = nullptr;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(toRemote, comtest::IID_ITestTarget, reinterpret_cast<void**>(&proxy)),
              S_OK);
    LONG doubled = 0;
    // Record(1) runs on the other thread, which calls Record(7) on local while this thread waits.
    // The value 7 can be stored only if the waiting thread serves that call; otherwise both would
    // wait for ever.
    EXPECT_EQ(proxy->Record(1, &doubled), S_OK);
    EXPECT_EQ(remote.Values(), std::vector<LONG>{1});
    EXPECT_EQ(local.Values(), std::vector<LONG>{7});
    EXPECT_EQ(local.Threads()[0], std::this_thread::get_id());
    // Released before leave is set, while the other thread still pumps and can take the release of
    // remote.
    proxy->Release();
    leave = true;
    // The other thread's release of its proxy into this apartment arrives while it ends.
    ASSERT_TRUE(PumpUntil([&] { return local.references.load() == 0; }));
    other.join();
    EXPECT_EQ(remote.references.load(), 0u);
    CloseHandle(remoteReady);
}

TEST_F(MarshalTest, ObjectOfTheMultithreadedApartmentIsHandedOverAsItself) {
    CTestTarget target;
    IStream* stream = nullptr;
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // IUnknown is accepted here, unlike from a single-threaded apartment, because an object of
        // the multithreaded apartment needs no proxy.
        EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IUnknown, &target, &stream), S_OK);
        CoUninitialize();
    }).join();
    IUnknown* same = nullptr;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(same, static_cast<IUnknown*>(static_cast<ITestTarget*>(&target)));
    same->Release();
    // The release was a direct call on the object, so the count is 0 at once, without pumping.
    EXPECT_EQ(target.references.load(), 0u);
}
