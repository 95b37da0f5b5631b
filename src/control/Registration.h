// Making the control creatable by ProgID in this process: the class factory of KoruCtrl,
// its two ProgIDs ("KORU.KoruCtrl.1" and the version-independent "KORU.KoruCtrl") and the
// proxy of its internal interface, entered into the COM layer's process-wide tables. A
// program calls DllRegisterServer once before it creates the control, as installing the
// module does on Windows; any thread may call it.
//
//   DllRegisterServer();
//   CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
//   CLSID clsid; CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid);
//   IKoruCtrl* control; CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl, (void**)&control);
#pragma once

#include "platform/com/ComTypes.h"

// S_OK once the class, its ProgIDs and the proxy are registered; calling it again is harmless.
platform::HRESULT DllRegisterServer();
// Removes the class and its ProgIDs; controls already created live on.
platform::HRESULT DllUnregisterServer();
