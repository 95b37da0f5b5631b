/*
 * Exercises the COM entry points of the control's server from registration through class lookup
 * and object creation to unloading, and checks the identifier constants and the registration table
 * behind them. Registration state outlives a single test, so the tests that look the class up or
 * create it by CLSID register it first. Tests that enter an apartment leave it again on the same
 * thread, because one test depends on starting without one.
 */
#include "control/Registration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "control/IKoruCtrl.h"
#include "control/RegistrationTable.h"
#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"

using namespace platform;

TEST(RegistrationTest, BothProgIdsResolveToTheControlClass) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // The second call meets the entries of the first, so registering must be repeatable.
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // The last spelling differs from the second only in case, so the lookup has to ignore case.
    for (const OLECHAR* progId : {u"KORU.KoruCtrl.1", u"KORU.KoruCtrl", u"koru.koructrl"}) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_KoruCtrl));
    }
}

TEST(RegistrationTest, TheControlIsCreatedOnlyInsideAnApartment) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    IKoruCtrl* control = nullptr;
    // The class is registered by now, so the missing apartment is the only reason left for this
    // failure.
    EXPECT_EQ(CoCreateInstance(CLSID_KoruCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                               reinterpret_cast<void**>(&control)),
              CO_E_NOTINITIALIZED);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_KoruCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    IUnknown* internal = nullptr;
    EXPECT_EQ(control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&internal)), S_OK);
    // The successful query added a reference, given back here before the pointer is reused. The
    // refused query below adds none.
    internal->Release();
    EXPECT_EQ(control->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&internal)), E_NOINTERFACE);
    control->Release();
    CoUninitialize();
}

TEST(RegistrationTest, TheTableKeepsTheRegistryEntriesOfTheControl) {
    // Returns the value of the first row matching key and name. A null name matches only a row
    // whose name is also null, and the null tests keep strcmp from null pointers. A row without a
    // value gives "", while an absent row gives "<missing>", so expecting "" still proves that the
    // row exists.
    auto find = [](const char* key, const char* name) -> std::string {
        for (std::size_t i = 0; i < KORU_CTRL_REGISTRATION_COUNT; ++i) {
            const RegistrationEntry& entry = KORU_CTRL_REGISTRATION[i];
            const bool sameName = (name == nullptr && entry.valueName == nullptr) ||
                                  (name != nullptr && entry.valueName != nullptr && std::strcmp(name, entry.valueName) == 0);
            if (std::strcmp(entry.key, key) == 0 && sameName) return entry.value != nullptr ? entry.value : "";
        }
        return "<missing>";
    };
    EXPECT_EQ(find("KORU.KoruCtrl.1", nullptr), "KoruCtrl Class");
    EXPECT_EQ(find("KORU.KoruCtrl\\CurVer", nullptr), "KORU.KoruCtrl.1");
    // Placeholders such as %CLSID% are compared as the table stores them, unexpanded.
    EXPECT_EQ(find("CLSID\\%CLSID%\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(find("CLSID\\%CLSID%\\MiscStatus\\1", nullptr), "132497");
    EXPECT_EQ(find("CLSID\\%CLSID%\\ToolboxBitmap32", nullptr), "%MODULE%, 101");
    EXPECT_EQ(find("CLSID\\%CLSID%\\Programmable", nullptr), "");
    EXPECT_EQ(find("CLSID\\%CLSID%\\Control", nullptr), "");
    EXPECT_EQ(find("CLSID\\%CLSID%\\Insertable", nullptr), "");
    EXPECT_EQ(find("CLSID\\%CLSID%\\Version", nullptr), "1.0");
    EXPECT_EQ(find("TypeLib\\%LIBID%\\1.0", nullptr), "KORU 1.0 Type Library");
}

TEST(RegistrationTest, TheModuleCanUnloadOnlyWhenNoControlLivesAndNoLockIsHeld) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_KoruCtrl, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // The factory is still referenced here, so holding a factory alone must not keep the module
    // loaded.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    IKoruCtrl* control = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKoruCtrl, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    control->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // No control is alive at this point, so the lock alone must block unloading.
    factory->LockServer(TRUE);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    factory->Release();
    void* other = nullptr;
    // An interface identifier stands in for an unknown class. The code is
    // CLASS_E_CLASSNOTAVAILABLE, cast because the unsigned literal exceeds the positive range of
    // HRESULT.
    EXPECT_EQ(DllGetClassObject(IID_IKoruCtrl, IID_IClassFactory, &other), static_cast<HRESULT>(0x80040111u));
    EXPECT_EQ(other, nullptr);
    CoUninitialize();
}

TEST(RegistrationTest, TheIdentifierTextsGiveTheIdentifiersOfTheCode) {
    EXPECT_TRUE(IsEqualCLSID(CLSID_KoruCtrl,
                             CLSID{0x41C46059, 0x7B27, 0x4E02, {0x9B, 0x23, 0xB1, 0x0E, 0x0A, 0x23, 0xE5, 0xFB}}));
    EXPECT_TRUE(IsEqualGUID(LIBID_KORULib,
                            GUID{0xD2538814, 0x3AA9, 0x4A22, {0xAA, 0x98, 0x5B, 0x3E, 0xDF, 0xF9, 0x28, 0xB3}}));
    EXPECT_STREQ(KORU_CTRL_CLSID_TEXT, "{41C46059-7B27-4E02-9B23-B10E0A23E5FB}");
    // Unlike the text above, this one has no braces and uses lower-case hex digits.
    EXPECT_TRUE(IsEqualGUID(GuidFromText("00000000-0000-0000-c000-000000000046"), IID_IUnknown));
}

TEST(RegistrationTest, DllInstallTakesTheScopeFromItsCommandLine) {
    const struct {
        const OLECHAR* commandLine;
        HRESULT expected;
    } cases[] = {
        {u"user", S_OK}, {u"USER", S_OK}, {u"", S_OK}, {nullptr, S_OK}, {u"machine", S_OK},
        {u"everyone", E_INVALIDARG}, {u"user ", E_INVALIDARG}, {u"us\u00e9r", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        // Narrows each UTF-16 unit to a char, for failure messages only. Null is handled first
        // because length() would read through it.
        const std::string shown = c.commandLine == nullptr ? "null" : std::string(c.commandLine, c.commandLine + std::char_traits<char16_t>::length(c.commandLine));
        ASSERT_EQ(DllInstall(TRUE, c.commandLine), c.expected) << shown;
        CLSID clsid{};
        // A refused scope must register nothing. This can be seen because each earlier round ended
        // unregistered: "everyone" follows the uninstall of "machine".
        EXPECT_EQ(CLSIDFromProgID(u"KORU.KoruCtrl", &clsid) == S_OK, c.expected == S_OK) << shown;
        EXPECT_EQ(DllInstall(FALSE, c.commandLine), c.expected == S_OK ? S_OK : E_INVALIDARG) << shown;
        EXPECT_NE(CLSIDFromProgID(u"KORU.KoruCtrl", &clsid), S_OK) << shown;
    }
    // The last round left the class unregistered, so it is registered again for whatever runs next
    // in this process.
    ASSERT_EQ(DllRegisterServer(), S_OK);
}
