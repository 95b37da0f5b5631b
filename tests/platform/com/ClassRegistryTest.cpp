/*
 * Registers a ProgID pair and a class factory, then checks name lookup, object creation and the
 * errors of both. The fixture sets this up before each test and takes it down afterwards, so the
 * tests share names but no state. A creation runs from ProgID to CLSID to the registered factory,
 * which hands out its one product object. Reference counts on the factory show whether a creation
 * or the revocation left something behind.
 */
#include "platform/com/ClassRegistry.h"

#include <gtest/gtest.h>

#include <thread>

#include "TestObjects.h"
#include "platform/com/Apartment.h"

using namespace platform;

namespace {

constexpr CLSID CLSID_TestControl = {0x5D2A9C10, 0x7E4B, 0x4C3A, {0x8F, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67}};

// Creates CTestTarget objects that count themselves free when released.
class CTestFactory : public IClassFactory {
public:
    virtual ~CTestFactory() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Only counts: the factory is a member of the fixture, so reaching zero must not delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        // Refused before the counter moves, so created counts only the requests that reach the
        // product.
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        ++created;
        // The same product serves each request. Its QueryInterface takes the reference that the
        // caller later releases.
        return product.QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    ULONG references = 0;
    int created = 0;
    comtest::CTestTarget product;
};

class ClassRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegisterProgID(OLESTR("KORU.KoruCtrl.1"), CLSID_TestControl), S_OK);
        ASSERT_EQ(RegisterVersionIndependentProgID(OLESTR("KORU.KoruCtrl"), OLESTR("KORU.KoruCtrl.1")), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_TestControl, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie),
                  S_OK);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // A failed ASSERT leaves SetUp early but TearDown still runs, so the flag keeps
        // CoUninitialize paired with a successful CoInitializeEx.
        m_initialized = true;
    }
    void TearDown() override {
        if (m_initialized) CoUninitialize();
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        // The registration held the last reference, so after the revocation any other count means
        // a leak or a release too many.
        EXPECT_EQ(factory.references, 0u);
        UnregisterProgID(OLESTR("KORU.KoruCtrl"));
        UnregisterProgID(OLESTR("KORU.KoruCtrl.1"));
    }

    CTestFactory factory;
    DWORD cookie = 0;

private:
    bool m_initialized = false;
};

}  // namespace

TEST_F(ClassRegistryTest, BothProgIdsResolveToTheClass) {
    // The lower-case spelling checks that lookup ignores case.
    for (LPCOLESTR name : {OLESTR("KORU.KoruCtrl.1"), OLESTR("KORU.KoruCtrl"), OLESTR("koru.koructrl")}) {
        CLSID clsid = CLSID_NULL;
        EXPECT_EQ(CLSIDFromProgID(name, &clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestControl));
    }
}

TEST_F(ClassRegistryTest, VersionIndependentProgIdFollowsItsCurrentVersion) {
    // Differs from CLSID_TestControl only in its first field, 0x5D2A9C11 against 0x5D2A9C10.
    constexpr CLSID next = {0x5D2A9C11, 0x7E4B, 0x4C3A, {0x8F, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67}};
    ASSERT_EQ(RegisterProgID(OLESTR("KORU.KoruCtrl.2"), next), S_OK);
    ASSERT_EQ(RegisterVersionIndependentProgID(OLESTR("KORU.KoruCtrl"), OLESTR("KORU.KoruCtrl.2")), S_OK);
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, next));
    EXPECT_EQ(UnregisterProgID(OLESTR("KORU.KoruCtrl.2")), S_OK);
    // The short name stores the name of its current version, not a CLSID, so removing version 2
    // breaks the lookup although version 1 is still registered.
    EXPECT_EQ(CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid), CO_E_CLASSSTRING);  // dangling current version
}

TEST_F(ClassRegistryTest, UnknownProgIdAndBadArgumentsAreRefused) {
    // Starts as a real CLSID so that the check for CLSID_NULL proves a failed lookup clears it.
    CLSID clsid = CLSID_TestControl;
    EXPECT_EQ(CLSIDFromProgID(OLESTR("KORU.KoruCtrl.9"), &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_NULL));
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), nullptr), E_INVALIDARG);
    EXPECT_EQ(RegisterVersionIndependentProgID(OLESTR("A"), OLESTR("a")), E_INVALIDARG);  // itself
    EXPECT_EQ(UnregisterProgID(OLESTR("never.registered")), S_FALSE);
}

TEST_F(ClassRegistryTest, CreateInstanceByProgIdUsesTheRegisteredFactory) {
    CLSID clsid = CLSID_NULL;
    ASSERT_EQ(CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid), S_OK);
    comtest::ITestTarget* object = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, comtest::IID_ITestTarget,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    // The caller gets the product's own pointer, with no proxy in between.
    EXPECT_EQ(object, static_cast<comtest::ITestTarget*>(&factory.product));
    EXPECT_EQ(factory.created, 1);
    object->Release();
    EXPECT_EQ(factory.references, 1u);  // only the registration's own

    IUnknown* unknown = nullptr;
    // CLSCTX_ALL includes the in-process context, so the call reaches the factory, whose refusal
    // comes back unchanged.
    EXPECT_EQ(CoCreateInstance(clsid, &factory.product, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
              CLASS_E_NOAGGREGATION);
    // The class is registered for CLSCTX_INPROC_SERVER alone, so asking for a local server finds
    // nothing.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(ClassRegistryTest, CreateNeedsAnApartmentAndARegisteredClass) {
    // The fixture initialized COM for its own thread only; this new thread has no apartment. The
    // non-null starting pointer shows that the refusal clears it.
    std::thread([] {
        IUnknown* unknown = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(CoCreateInstance(CLSID_TestControl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&unknown)),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(unknown, nullptr);
    }).join();
    IUnknown* unknown = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoRevokeClassObject(0xDEAD), E_INVALIDARG);
}
