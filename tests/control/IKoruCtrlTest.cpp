/*
 * Drives the control the way a COM client would: register the server, enter a single-threaded
 * apartment, create the object, and pump messages until events or state changes arrive. The first
 * test connects an event sink and follows a purchase from Open to Close. The second uses no sink
 * and drops its reference without closing, to check that leaving the apartment ends the session.
 * Both write the router settings into the working folder before the control is created.
 */
#include "control/IKoruCtrl.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ControlSettings.h"
#include "common/ControlTerminal.h"
#include "common/ControlTraceCapture.h"
#include "common/TempDir.h"
#include "control/Registration.h"
#include "platform/com/Apartment.h"
#include "platform/com/BstrText.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoint.h"

using namespace platform;

namespace {

// A cash register's event handler, written against the public headers only.
class TillSink final : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // The event interface is a dispatch interface with no vtable methods of its own, so the
        // plain IDispatch pointer serves for all three ids.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IKoruCtrlEvents)) {
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts, because the sink lives on the test's stack and must not delete itself. It
    // therefore has to outlive the connection, which Unadvise ends.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        // Ids are appended without a separator, so the string records the order of the events.
        events += std::to_string(member);
        if (member == DISPID_ONLOCALMODE) {
            ++localModes;
            // Dispatch arguments arrive last first, so index 1 is the last but one in call order.
            result = params->rgvarg[1].lVal;
        }
        return S_OK;
    }

    std::string events;
    int localModes = 0;
    LONG result = -1;
};

}  // namespace

TEST(IKoruCtrlTest, AProgramCreatesTheControlByProgIdAndRunsAPurchase) {
    TempDir folder(true);
    ControlTerminal terminal;
    WriteControlRouterIni(folder, terminal.Port());

    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid), S_OK);
    IKoruCtrl* control = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl, reinterpret_cast<void**>(&control)),
              S_OK);
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IKoruCtrlEvents, &point), S_OK);
    TillSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    // The count runs from the start of the test, not from the call: 1 waits for the event after
    // Open, 2 for the one after the purchase. The round limit turns a missing event into a failure
    // instead of a hang.
    auto pumpUntil = [&](int localModes) {
        for (int i = 0; i < 200 && sink.localModes < localModes; ++i) PumpMessages(50);
        return sink.localModes >= localModes;
    };
    LONG retVal = 0;
    ASSERT_EQ(control->Open(&retVal), S_OK);
    ASSERT_TRUE(pumpUntil(1));
    VARIANT noOperator;
    VariantInit(&noOperator);
    // An error variant holding DISP_E_PARAMNOTFOUND is how COM marks an optional argument as left
    // out.
    noOperator.vt = VT_ERROR;
    noOperator.scode = DISP_E_PARAMNOTFOUND;
    ASSERT_EQ(control->Purchase(12500, noOperator, &retVal), S_OK);
    ASSERT_TRUE(pumpUntil(2));
    EXPECT_EQ(sink.result, 1);
    LONG total = 0;
    control->get_TotalAmount(&total);
    EXPECT_EQ(total, 12500);
    // Event 3 after Open, then 1, 2 and 3 again for the purchase.
    EXPECT_EQ(sink.events, "3123");

    ASSERT_EQ(control->Close(&retVal), S_OK);
    point->Unadvise(cookie);
    point->Release();
    container->Release();
    control->Release();
    CoUninitialize();
}

TEST(IKoruCtrlTest, ReleasingAnOpenControlAndLeavingTheApartmentEndsTheSession) {
    TempDir folder(true);
    ControlTerminal terminal;
    WriteControlRouterIni(folder, terminal.Port());
    ControlTraceCapture trace;
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    IKoruCtrl* control = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KoruCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    LONG retVal = 0;
    ASSERT_EQ(control->Open(&retVal), S_OK);
    LONG active = 0;
    // With no sink connected, the Active property is polled while messages are pumped.
    for (int i = 0; i < 200 && active == 0; ++i) {
        PumpMessages(50);
        control->get_Active(&active);
    }
    ASSERT_EQ(active, 1);
    control->Release();
    // The controller's proxy still holds the control; leaving the apartment releases it.
    EXPECT_FALSE(trace.Has("CKoruCtrl::Close() successful"));
    CoUninitialize();
    EXPECT_TRUE(trace.Has("CKoruCtrl::Close() successful"));
    EXPECT_TRUE(trace.Has("CKoruEventController::EventLoop() * * * * * * * * STOPPED"));
}
