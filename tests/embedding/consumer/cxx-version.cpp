// Creates the control through the static library's COM-style surface and prints its Version.
#include <cstdio>

#include "control/IKoruCtrl.h"
#include "control/Registration.h"
#include "platform/com/Apartment.h"
#include "platform/com/BstrText.h"
#include "platform/com/ClassRegistry.h"

using namespace platform;

int main() {
    // Registration comes before the lookup below, which needs the ProgID to be known in order to
    // find the class.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) || FAILED(DllRegisterServer())) return 1;
    CLSID clsid{};
    IKoruCtrl* control = nullptr;
    if (FAILED(CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                                reinterpret_cast<void**>(&control)))) {
        return 1;
    }
    BSTR version = nullptr;
    control->get_Version(&version);
    // The text is converted before the BSTR is freed; as the receiver of an out string, the caller
    // has to free it.
    std::printf("%s\n", BstrToUtf8(version).c_str());
    SysFreeString(version);
    // The control is released while COM is still initialised; CoUninitialize comes last.
    control->Release();
    PumpMessages(0);
    CoUninitialize();
    return 0;
}
