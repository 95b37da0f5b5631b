// The module's server entry points, as a COM in-process server exports them:
// registering and unregistering the control (the registration table, its ProgIDs
// "KORU.KoruCtrl.1" and "KORU.KoruCtrl" and, on Windows, the type library), handing out
// its class factory, and saying whether the module is still in use. On Windows the system
// and regsvr32 call them; here a program calls DllRegisterServer once before it creates
// the control, as installing the module does on Windows. Any thread may call them.
//
//   DllRegisterServer();
//   CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
//   CLSID clsid; CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid);
//   IKoruCtrl* control; CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl, (void**)&control);
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/ComTypes.h"

extern "C" {

// S_OK once the class, its ProgIDs and the proxy are registered; calling it again is harmless.
platform::HRESULT STDMETHODCALLTYPE DllRegisterServer();
// Removes the class and its ProgIDs; controls already created live on.
platform::HRESULT STDMETHODCALLTYPE DllUnregisterServer();
// regsvr32 /i (install) and /u /i (uninstall) with /n: the command line "user" registers
// for the calling user only (HKEY_CURRENT_USER\Software\Classes, no administrator rights
// needed), an empty one or "machine" as DllRegisterServer does; E_INVALIDARG for any other.
platform::HRESULT STDMETHODCALLTYPE DllInstall(platform::BOOL install, platform::LPCOLESTR commandLine);
// The class factory of KoruCtrl; CLASS_E_CLASSNOTAVAILABLE for any other class.
platform::HRESULT STDMETHODCALLTYPE DllGetClassObject(platform::REFCLSID clsid, platform::REFIID iid, void** object);
// S_OK when no control lives and no client holds the server locked, else S_FALSE.
platform::HRESULT STDMETHODCALLTYPE DllCanUnloadNow();

}
