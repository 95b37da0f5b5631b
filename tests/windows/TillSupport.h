// What the Windows test programs share: a failure check that ends the program, a message
// pump with a bounded wait, and an event sink for _IKoruCtrlEvents that records each event
// with the properties a till reads inside its handler. Everything runs on the program's
// one thread, a single-threaded apartment, as in a till.
#pragma once

#include <windows.h>

#include <ole2.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "KoruCtrl_h.h"

#define CHECK(condition)                                                                      \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::printf("FAILED %s:%d: %s\n", __FILE__, __LINE__, #condition);               \
            std::fflush(stdout);                                                              \
            std::exit(1);                                                                     \
        }                                                                                     \
    } while (0)

inline std::string Narrow(BSTR text) {
    std::string out;
    for (UINT i = 0; text != nullptr && i < SysStringLen(text); ++i) out += static_cast<char>(text[i] < 128 ? text[i] : '?');
    return out;
}

// Dispatches window messages, which carry the control's calls from its controller thread,
// until `done` holds; false when `timeoutMs` passed first.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

// Reads a property by name through IDispatch, as a late-bound till does.
inline HRESULT GetByName(IDispatch* object, const wchar_t* name, VARIANT* value) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(value);
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

inline LONG LongByName(IDispatch* object, const wchar_t* name) {
    VARIANT value;
    CHECK(SUCCEEDED(GetByName(object, name, &value)));
    CHECK(SUCCEEDED(VariantChangeType(&value, &value, 0, VT_I4)));
    return value.lVal;
}

inline std::string TextByName(IDispatch* object, const wchar_t* name) {
    VARIANT value;
    CHECK(SUCCEEDED(GetByName(object, name, &value)));
    CHECK(value.vt == VT_BSTR);
    std::string text = Narrow(value.bstrVal);
    VariantClear(&value);
    return text;
}

// One recorded event: its name and what the handler read.
struct RecordedEvent {
    std::string name;
    std::string detail;
};

// Records the events of one control; reads the announced properties through the control's
// IDispatch inside each handler.
class CEventRecorder final : public IDispatch {
public:
    explicit CEventRecorder(IDispatch* control) : m_control(control) {}

    std::vector<RecordedEvent> events;
    int localModes = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__IKoruCtrlEvents)) {
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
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
        switch (member) {
        case 1: Record("OnDisplayText", TextByName(m_control, L"DisplayText")); break;
        case 2: Record("OnPrinterText", TextByName(m_control, L"PrintText")); break;
        case 3: {
            CHECK(params != nullptr && params->cArgs == 2 && params->rgvarg[0].vt == VT_I4 && params->rgvarg[1].vt == VT_I4);
            ++localModes;
            Record("OnLocalMode", "Result=" + std::to_string(params->rgvarg[1].lVal) +
                                      " IssuerID=" + std::to_string(params->rgvarg[0].lVal) +
                                      " LocalModeResult=" + std::to_string(LongByName(m_control, L"LocalModeResult")) +
                                      " TotalAmount=" + std::to_string(LongByName(m_control, L"TotalAmount")) +
                                      " CardData=" + TextByName(m_control, L"CardData"));
            break;
        }
        case 5: Record("OnError", std::to_string(LongByName(m_control, L"LastError"))); break;
        default: Record("Event" + std::to_string(member), ""); break;
        }
        return S_OK;
    }

    std::string Names(std::size_t from = 0) const {
        std::string out;
        for (std::size_t i = from; i < events.size(); ++i) out += (out.empty() ? "" : " ") + events[i].name;
        return out;
    }

private:
    void Record(const std::string& name, const std::string& detail) {
        std::printf("event %s %s\n", name.c_str(), detail.c_str());
        std::fflush(stdout);
        events.push_back(RecordedEvent{name, detail});
    }

    IDispatch* m_control;
};

inline DWORD AdviseEvents(IUnknown* control, IUnknown* sink) {
    IConnectionPointContainer* container = nullptr;
    CHECK(SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))));
    IConnectionPoint* point = nullptr;
    CHECK(SUCCEEDED(container->FindConnectionPoint(DIID__IKoruCtrlEvents, &point)));
    DWORD cookie = 0;
    CHECK(SUCCEEDED(point->Advise(sink, &cookie)) && cookie != 0);
    point->Release();
    container->Release();
    return cookie;
}

inline void UnadviseEvents(IUnknown* control, DWORD cookie) {
    IConnectionPointContainer* container = nullptr;
    CHECK(SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))));
    IConnectionPoint* point = nullptr;
    CHECK(SUCCEEDED(container->FindConnectionPoint(DIID__IKoruCtrlEvents, &point)));
    CHECK(point->Unadvise(cookie) == S_OK);
    point->Release();
    container->Release();
}

// The module's own answer, asked the way COM asks it before it unloads an idle server.
inline HRESULT ModuleCanUnloadNow() {
    HMODULE module = GetModuleHandleW(L"koru.dll");
    CHECK(module != nullptr);
    auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    CHECK(canUnload != nullptr);
    return canUnload();
}

// The purchase of the approved scenario, with the events it must raise in this order.
constexpr LONG PURCHASE_AMOUNT = 12500;
inline const char* const PURCHASE_EVENTS = "OnDisplayText OnDisplayText OnDisplayText OnPrinterText OnLocalMode";
inline const char* const PURCHASE_RESULT =
    "Result=1 IssuerID=3 LocalModeResult=1 TotalAmount=12500 CardData=************1234";
