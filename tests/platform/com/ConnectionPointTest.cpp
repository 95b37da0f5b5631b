/*
 * Tests a COM connection point from both sides: sinks connect and receive events, and callers list
 * the connections. The sinks write to one shared log, so the order of delivery can be compared as
 * a list of ids, and their reference counts show who still holds them. A sink is held from Advise
 * until Unadvise or the end of the point, and an enumerator holds its own references on top. The
 * owner's count is watched too, since it has to return to 1.
 */
#include "platform/com/ConnectionPoint.h"

#include <gtest/gtest.h>

#include "TestObjects.h"

using namespace platform;
using comtest::CRecordingSink;
using comtest::ReceivedEvent;

namespace {

// Stands for the object that owns the point: counts the references handed to it.
class COwner : public IConnectionPointContainer {
public:
    virtual ~COwner() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Counts without deleting, because the owner is a member of the fixture and not on the heap.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
        // An empty enumerator, as this owner lists no points.
        return CreateConnectionPointEnumerator(nullptr, 0, points);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID, IConnectionPoint**) override { return E_NOTIMPL; }
    // Starts at 1 for the fixture itself. The tests find 1 again while the point exists, so the
    // point holds no counted reference to its owner; one would make a cycle if the owner held the
    // point.
    ULONG references = 1;
};

class ConnectionPointTest : public ::testing::Test {
protected:
    // The ids come in the order of delivery, and a sink reached twice appears twice.
    std::vector<int> SinksReached() const {
        std::vector<int> ids;
        for (const ReceivedEvent& event : log) ids.push_back(event.sink);
        return ids;
    }

    // Declared before the point, so they outlive the references it still holds.
    std::vector<ReceivedEvent> log;
    // Their counts start at 0, so a count read in a test is the number of references held by
    // others.
    CRecordingSink first{1, &log}, second{2, &log}, third{3, &log}, fourth{4, &log};
    COwner owner;
    CConnectionPoint point{&owner, comtest::DIID_TestEvents};
};

}  // namespace

TEST_F(ConnectionPointTest, EventReachesEverySinkInListOrderWithTheEventCall) {
    DWORD cookies[3];
    ASSERT_EQ(point.Advise(&first, &cookies[0]), S_OK);
    ASSERT_EQ(point.Advise(&second, &cookies[1]), S_OK);
    ASSERT_EQ(point.Advise(&third, &cookies[2]), S_OK);

    VARIANT arguments[2];
    VariantInit(&arguments[0]);
    VariantInit(&arguments[1]);
    arguments[0].vt = VT_I4;
    arguments[0].lVal = 7;  // last argument first
    arguments[1].vt = VT_I4;
    arguments[1].lVal = 1;
    // Two arguments in all, none of them named. The array stays with the caller, and the sinks log
    // it in the order it has here: 7, then 1.
    DISPPARAMS params{arguments, nullptr, 2, 0};
    point.Fire(3, &params);

    EXPECT_EQ(SinksReached(), (std::vector<int>{1, 2, 3}));
    for (const ReceivedEvent& event : log) {
        EXPECT_EQ(event.dispid, 3);
        EXPECT_EQ(event.arguments, (std::vector<LONG>{7, 1}));
    }
    EXPECT_EQ(first.lastLocale, LOCALE_USER_DEFAULT);
    EXPECT_EQ(first.lastFlags, DISPATCH_METHOD);
    // An event has no result to give back, so the sinks get no place to write one.
    EXPECT_EQ(first.lastResultSlot, nullptr);
}

TEST_F(ConnectionPointTest, EmptyEntriesAreSkippedAndRefilledWithFreshCookies) {
    CRecordingSink& late = fourth;
    DWORD c1, c2, c3, c4;
    point.Advise(&first, &c1);
    point.Advise(&second, &c2);
    point.Advise(&third, &c3);
    ASSERT_EQ(point.Unadvise(c2), S_OK);
    EXPECT_EQ(second.references.load(), 0u);
    // An event without arguments may be fired with null parameters.
    point.Fire(1, nullptr);
    EXPECT_EQ(SinksReached(), (std::vector<int>{1, 3}));

    ASSERT_EQ(point.Advise(&late, &c4), S_OK);  // takes the empty second entry
    EXPECT_NE(c4, c2);
    EXPECT_EQ(point.Unadvise(c2), CONNECT_E_NOCONNECTION);  // a stale cookie touches no one
    log.clear();
    point.Fire(1, nullptr);
    // The new sink is reached second, not last, because it took the entry that the second sink
    // left. Delivery follows the entries, not the time of connection.
    EXPECT_EQ(SinksReached(), (std::vector<int>{1, 4, 3}));
    EXPECT_EQ(point.SinkCount(), 3u);
}

TEST_F(ConnectionPointTest, FailingSinkDoesNotStopTheOthers) {
    first.answer = E_FAIL;
    second.answer = DISP_E_MEMBERNOTFOUND;
    DWORD cookie;
    // The cookie is overwritten each time, as nothing is disconnected here. The point lets go of
    // the sinks when it is destroyed.
    point.Advise(&first, &cookie);
    point.Advise(&second, &cookie);
    point.Advise(&third, &cookie);
    point.Fire(5, nullptr);
    EXPECT_EQ(SinksReached(), (std::vector<int>{1, 2, 3}));
}

TEST_F(ConnectionPointTest, SinkMayUnadviseItselfDuringAnEvent) {
    DWORD c1, c2;
    point.Advise(&first, &c1);
    point.Advise(&second, &c2);
    // Runs inside Fire, which therefore has to allow a change to the list during delivery and hold
    // its own reference to the sink it is calling. The second sink must still be reached.
    first.onInvoke = [&] { point.Unadvise(c1); };
    point.Fire(1, nullptr);
    EXPECT_EQ(SinksReached(), (std::vector<int>{1, 2}));
    EXPECT_EQ(first.references.load(), 0u);  // the reference held for the call is gone too
    point.Fire(1, nullptr);
    EXPECT_EQ(SinksReached(), (std::vector<int>{1, 2, 2}));
}

TEST_F(ConnectionPointTest, AdviseRefusesWhatCannotReceiveAndBadArguments) {
    comtest::CTestTarget notASink;
    // A nonzero start shows that a refused Advise sets the cookie to 0. The count of 0 below shows
    // that no reference stays behind from the attempt.
    DWORD cookie = 99;
    EXPECT_EQ(point.Advise(&notASink, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(notASink.references.load(), 0u);
    EXPECT_EQ(point.Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(point.Advise(&first, nullptr), E_POINTER);
    EXPECT_EQ(point.Unadvise(12345), CONNECT_E_NOCONNECTION);
}

TEST_F(ConnectionPointTest, PointAnswersItsInterfaceAndContainerAndHoldsSinksUntilDestroyed) {
    IID iid{};
    ASSERT_EQ(point.GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, comtest::DIID_TestEvents));
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(point.GetConnectionPointContainer(&container), S_OK);
    EXPECT_EQ(container, &owner);
    // The container was handed out with a reference of its own, which the caller has to give back.
    container->Release();
    EXPECT_EQ(owner.references, 1u);

    {
        CConnectionPoint scoped(&owner, comtest::DIID_TestEvents);
        DWORD cookie;
        // Never disconnected: leaving the block destroys the point, and that alone has to release
        // the sink.
        scoped.Advise(&first, &cookie);
        EXPECT_EQ(first.references.load(), 1u);
    }
    EXPECT_EQ(first.references.load(), 0u);
}

TEST_F(ConnectionPointTest, EnumConnectionsListsTheConnectedSinksWithTheirCookies) {
    DWORD c1, c2, c3;
    point.Advise(&first, &c1);
    point.Advise(&second, &c2);
    point.Advise(&third, &c3);
    ASSERT_EQ(point.Unadvise(c2), S_OK);

    IEnumConnections* connections = nullptr;
    ASSERT_EQ(point.EnumConnections(&connections), S_OK);
    CONNECTDATA got[3] = {};
    ULONG fetched = 99;
    // Three are asked for and two remain, so the result is S_FALSE with both filled in. The empty
    // second entry is passed over and leaves no gap in the array.
    EXPECT_EQ(connections->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0].pUnk, static_cast<IUnknown*>(&first));
    EXPECT_EQ(got[0].dwCookie, c1);
    EXPECT_EQ(got[1].pUnk, static_cast<IUnknown*>(&third));
    EXPECT_EQ(got[1].dwCookie, c3);
    // The point's reference, the snapshot's and the caller's.
    EXPECT_EQ(first.references.load(), 3u);
    // Each entry handed out carries a reference that belongs to the caller. Releasing the
    // enumerator then drops the snapshot's, which leaves the point's alone.
    got[0].pUnk->Release();
    got[1].pUnk->Release();
    EXPECT_EQ(connections->Release(), 0u);
    EXPECT_EQ(first.references.load(), 1u);
    EXPECT_EQ(third.references.load(), 1u);
    EXPECT_EQ(owner.references, 1u);
}

TEST_F(ConnectionPointTest, AnEnumeratorWalksTheSnapshotTakenWhenItWasMade) {
    DWORD c1, c2, c3;
    point.Advise(&first, &c1);
    point.Advise(&second, &c2);
    IEnumConnections* connections = nullptr;
    ASSERT_EQ(point.EnumConnections(&connections), S_OK);
    // Both changes come after the enumerator was made, so it must still list the first and second
    // sinks and not the third.
    point.Advise(&third, &c3);
    ASSERT_EQ(point.Unadvise(c1), S_OK);

    CONNECTDATA got[2] = {};
    // The fetched count may be left out only when one entry is asked for. The refused call does
    // not move the position: the next one still gives the first sink.
    EXPECT_EQ(connections->Next(2, got, nullptr), E_POINTER);
    EXPECT_EQ(connections->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0].dwCookie, c1);
    got[0].pUnk->Release();

    IEnumConnections* copy = nullptr;
    // The copy starts at the position of the original, just before the second sink, and moves on
    // its own from there.
    ASSERT_EQ(connections->Clone(&copy), S_OK);
    // One entry is left, so skipping two stops at the end with S_FALSE, and the following Next
    // gives nothing.
    EXPECT_EQ(connections->Skip(2), S_FALSE);
    ULONG fetched = 99;
    EXPECT_EQ(connections->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(copy->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(got[0].dwCookie, c2);
    got[0].pUnk->Release();
    EXPECT_EQ(connections->Reset(), S_OK);
    EXPECT_EQ(connections->Skip(1), S_OK);
    // Reset goes back to the start of the same snapshot. After skipping one of its two entries,
    // asking for two gives one and S_FALSE.
    EXPECT_EQ(connections->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(got[0].dwCookie, c2);
    got[0].pUnk->Release();

    connections->Release();
    // The copy keeps the snapshot, and with it the sink that left the point meanwhile.
    EXPECT_EQ(first.references.load(), 1u);
    copy->Release();
    EXPECT_EQ(first.references.load(), 0u);
    // The second sink is still connected, so the reference left is the point's.
    EXPECT_EQ(second.references.load(), 1u);
}
