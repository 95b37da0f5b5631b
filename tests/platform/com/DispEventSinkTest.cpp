#include "platform/com/DispEventSink.h"

#include <gtest/gtest.h>

#include <vector>

#include "TestObjects.h"
#include "platform/com/ConnectionPoint.h"

using namespace platform;

namespace {

// An event interface that CEventSource has no point for, used to provoke mismatches.
inline constexpr IID DIID_OtherEvents = {0x1F0C7A2F, 0x5B3D, 0x4E21, {0x9A, 0x11, 0x02, 0x33, 0x44, 0x55, 0x66, 0x77}};

struct SinkEvent {
    DISPID member;
    std::vector<LONG> arguments;  // VT_I4 arguments as they stood in rgvarg
};

// Records what it receives and gives the same answer each time, so a test can choose the result
// that Invoke should return.
class CTestSink final : public CDispEventSink {
public:
    explicit CTestSink(REFIID eventIid, HRESULT answer = S_OK) : CDispEventSink(eventIid), m_answer(answer) {}

    std::vector<SinkEvent> events;

private:
    HRESULT HandleEvent(DISPID member, DISPPARAMS* params) override {
        SinkEvent event{member, {}};
        // Reads lVal without looking at vt, so events sent to this sink must carry only VT_I4
        // arguments. The array order is kept, which puts the last argument first.
        for (UINT i = 0; i < params->cArgs; ++i) event.arguments.push_back(params->rgvarg[i].lVal);
        events.push_back(event);
        return m_answer;
    }

    HRESULT m_answer;
};

// An object that raises DIID_TestEvents the way the control raises its own: a connection
// point as a member, found through IConnectionPointContainer. It counts the references
// handed out, so a helper that forgets a Release shows.
class CEventSource : public IConnectionPointContainer {
public:
    // With false the object answers only IUnknown, which makes the search for connection points
    // fail at its first step.
    explicit CEventSource(bool offersContainer = true) : m_offersContainer(offersContainer) {}
    virtual ~CEventSource() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || (m_offersContainer && IsEqualIID(iid, IID_IConnectionPointContainer))) {
            *object = static_cast<IConnectionPointContainer*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
        IConnectionPoint* all[] = {&events};
        return CreateConnectionPointEnumerator(all, 1, points);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        if (!IsEqualIID(iid, comtest::DIID_TestEvents)) {
            *point = nullptr;
            return CONNECT_E_NOCONNECTION;
        }
        *point = &events;
        events.AddRef();
        return S_OK;
    }

    // Starts at 1 for the test itself, so balanced calls bring it back to 1.
    ULONG references = 1;
    CConnectionPoint events{this, comtest::DIID_TestEvents};

private:
    bool m_offersContainer;
};

// The parameters follow the array: last goes to index 0 and first to index 1. A call with 7 and 1
// therefore arrives as {7, 1}.
void FireWithArguments(CConnectionPoint& point, DISPID member, LONG last, LONG first) {
    VARIANT arguments[2];
    VariantInit(&arguments[0]);
    VariantInit(&arguments[1]);
    arguments[0].vt = VT_I4;
    arguments[0].lVal = last;
    arguments[1].vt = VT_I4;
    arguments[1].lVal = first;
    DISPPARAMS params{arguments, nullptr, 2, 0};
    point.Fire(member, &params);
}

}  // namespace

TEST(DispEventSinkTest, AnswersUnknownDispatchAndItsEventInterfaceOnly) {
    CTestSink sink(comtest::DIID_TestEvents);
    struct Case {
        const char* name;
        const IID& iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, S_OK},
        {"IDispatch", IID_IDispatch, S_OK},
        {"its event interface", comtest::DIID_TestEvents, S_OK},
        {"another event interface", DIID_OtherEvents, E_NOINTERFACE},
        {"IConnectionPoint", IID_IConnectionPoint, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* object = &sink.events;  // anything but the answer, so a refusal must clear it
        EXPECT_EQ(sink.QueryInterface(c.iid, &object), c.expected);
        // The three accepted interfaces share one pointer, since an event interface is called
        // through IDispatch. The inner cast selects the IDispatch part before the address becomes
        // a void pointer, so the two addresses can be compared.
        EXPECT_EQ(object, c.expected == S_OK ? static_cast<void*>(static_cast<IDispatch*>(&sink)) : nullptr);
    }
    EXPECT_EQ(sink.QueryInterface(IID_IDispatch, nullptr), E_POINTER);
}

TEST(DispEventSinkTest, OffersNoTypeInformationAndNoNames) {
    CTestSink sink(comtest::DIID_TestEvents);
    // Starts at 7 so that 0 proves the call wrote it.
    UINT count = 7;
    EXPECT_EQ(sink.GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo* typeInfo = nullptr;
    EXPECT_EQ(sink.GetTypeInfo(0, LOCALE_USER_DEFAULT, &typeInfo), E_NOTIMPL);
    DISPID dispid = 0;
    EXPECT_EQ(sink.GetIDsOfNames(IID_NULL, nullptr, 0, LOCALE_USER_DEFAULT, &dispid), E_NOTIMPL);
}

TEST(DispEventSinkTest, AFiredEventReachesTheDerivedSinkUntilItUnadvises) {
    CEventSource source;
    CTestSink sink(comtest::DIID_TestEvents);
    ASSERT_EQ(sink.Advise(&source), S_OK);
    EXPECT_EQ(source.events.SinkCount(), 1u);

    FireWithArguments(source.events, 3, 7, 1);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].member, 3);
    EXPECT_EQ(sink.events[0].arguments, (std::vector<LONG>{7, 1}));

    EXPECT_EQ(sink.Unadvise(&source), S_OK);
    EXPECT_EQ(source.events.SinkCount(), 0u);
    // Fired after the Unadvise, so the sink's record must stay at one event.
    FireWithArguments(source.events, 4, 0, 0);
    EXPECT_EQ(sink.events.size(), 1u);
    // Nothing is left to end, so a second Unadvise reports that instead of succeeding quietly.
    EXPECT_EQ(sink.Unadvise(&source), CONNECT_E_NOCONNECTION);
    // The helpers gave back every reference they took on the way to the point.
    EXPECT_EQ(source.references, 1u);
}

TEST(DispEventSinkTest, ASecondAdviseIsRefusedAndTheFirstConnectionCanStillBeEnded) {
    CEventSource source;
    CEventSource other;
    CTestSink sink(comtest::DIID_TestEvents);
    ASSERT_EQ(sink.Advise(&source), S_OK);
    // The limit is one connection for each sink, whatever the source. Unadvise takes no cookie, so
    // the sink has to remember it; a second connection replacing that cookie would leave the first
    // with no way to end it.
    EXPECT_EQ(sink.Advise(&source), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(sink.Advise(&other), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(source.events.SinkCount(), 1u);
    EXPECT_EQ(other.events.SinkCount(), 0u);
    EXPECT_EQ(sink.Unadvise(&source), S_OK);
    EXPECT_EQ(source.events.SinkCount(), 0u);
    EXPECT_EQ(source.references, 1u);
    // The refused attempts left no reference on either source.
    EXPECT_EQ(other.references, 1u);
}

TEST(DispEventSinkTest, InvokeReturnsTheDerivedSinksAnswer) {
    CTestSink sink(comtest::DIID_TestEvents, DISP_E_MEMBERNOTFOUND);
    // An empty parameter block, not null, because HandleEvent reads cArgs without a check.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(sink.Invoke(9, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].member, 9);
}

TEST(DispEventSinkTest, AdviseReportsWhyItCouldNotConnect) {
    CEventSource source;
    CEventSource noContainer(false);
    CTestSink sink(comtest::DIID_TestEvents);
    // Answers DIID_OtherEvents but not DIID_TestEvents. With the former the source has no point to
    // offer; with the latter the point is found and then refuses the sink.
    CTestSink otherSink(DIID_OtherEvents);
    // The rows follow the steps of connecting: the source pointer, its container, the point for
    // the interface, and the sink's acceptance by the point.
    struct Case {
        const char* name;
        IUnknown* source;
        const IID& eventIid;
        IUnknown* sink;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no source", nullptr, comtest::DIID_TestEvents, &sink, E_POINTER},
        {"no connection points", &noContainer, comtest::DIID_TestEvents, &sink, E_NOINTERFACE},
        {"no point for that interface", &source, DIID_OtherEvents, &otherSink, CONNECT_E_NOCONNECTION},
        {"a sink refusing the point's interface", &source, comtest::DIID_TestEvents, &otherSink,
         CONNECT_E_CANNOTCONNECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 99 so that 0 proves each failure clears the cookie.
        DWORD cookie = 99;
        EXPECT_EQ(AdviseEvents(c.source, c.eventIid, c.sink, &cookie), c.expected);
        EXPECT_EQ(cookie, 0u);
    }
    EXPECT_EQ(AdviseEvents(&source, comtest::DIID_TestEvents, &sink, nullptr), E_POINTER);
    // None of the failures may leave a half-made connection behind.
    EXPECT_EQ(source.events.SinkCount(), 0u);
    EXPECT_EQ(source.references, 1u);
    EXPECT_EQ(noContainer.references, 1u);
}

TEST(DispEventSinkTest, UnadviseByCookieEndsOnlyThatConnection) {
    CEventSource source;
    CTestSink first(comtest::DIID_TestEvents), second(comtest::DIID_TestEvents);
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(AdviseEvents(&source, comtest::DIID_TestEvents, &first, &firstCookie), S_OK);
    ASSERT_EQ(AdviseEvents(&source, comtest::DIID_TestEvents, &second, &secondCookie), S_OK);
    // Both sinks sit on the same point, so only the cookie tells their connections apart.
    EXPECT_NE(firstCookie, secondCookie);

    EXPECT_EQ(UnadviseEvents(&source, comtest::DIID_TestEvents, firstCookie), S_OK);
    FireWithArguments(source.events, 5, 0, 0);
    // The first sink was disconnected before the only event was fired, while the second receives
    // it.
    EXPECT_TRUE(first.events.empty());
    EXPECT_EQ(second.events.size(), 1u);
    EXPECT_EQ(UnadviseEvents(&source, comtest::DIID_TestEvents, firstCookie), CONNECT_E_NOCONNECTION);
    // A null source is refused and the second connection stays, as the successful call after it
    // shows.
    EXPECT_EQ(UnadviseEvents(nullptr, comtest::DIID_TestEvents, secondCookie), E_POINTER);
    EXPECT_EQ(UnadviseEvents(&source, comtest::DIID_TestEvents, secondCookie), S_OK);
    EXPECT_EQ(source.references, 1u);
}
