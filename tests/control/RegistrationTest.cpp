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
    ASSERT_EQ(DllRegisterServer(), S_OK);
    for (const OLECHAR* progId : {u"KORU.KoruCtrl.1", u"KORU.KoruCtrl", u"koru.koructrl"}) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_KoruCtrl));
    }
}

TEST(RegistrationTest, TheControlIsCreatedOnlyInsideAnApartment) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    IKoruCtrl* control = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_KoruCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                               reinterpret_cast<void**>(&control)),
              CO_E_NOTINITIALIZED);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_KoruCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    IUnknown* internal = nullptr;
    EXPECT_EQ(control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&internal)), S_OK);
    internal->Release();
    EXPECT_EQ(control->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&internal)), E_NOINTERFACE);
    control->Release();
    CoUninitialize();
}

TEST(RegistrationTest, TheTableKeepsTheRegistryEntriesOfTheControl) {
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
    EXPECT_EQ(find("CLSID\\%CLSID%\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(find("CLSID\\%CLSID%\\MiscStatus\\1", nullptr), "132497");
    EXPECT_EQ(find("CLSID\\%CLSID%\\ToolboxBitmap32", nullptr), "%MODULE%, 101");
    EXPECT_EQ(find("CLSID\\%CLSID%\\Programmable", nullptr), "");
    EXPECT_EQ(find("CLSID\\%CLSID%\\Control", nullptr), "");
    EXPECT_EQ(find("CLSID\\%CLSID%\\Insertable", nullptr), "");
    EXPECT_EQ(find("CLSID\\%CLSID%\\Version", nullptr), "1.0");
    EXPECT_EQ(find("TypeLib\\%LIBID%\\1.0", nullptr), "KORU 1.0 Type Library");
}
