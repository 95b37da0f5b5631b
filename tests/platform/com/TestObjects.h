// Objects for the object layer's tests: a counted dispatch sink that records the events it
// receives, and a small custom interface with its proxy, whose object notes the thread
// each call ran on.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/Dispatch.h"
#include "platform/com/InterfaceProxy.h"

namespace comtest {

using namespace platform;

inline constexpr IID DIID_TestEvents = {0x1F0C7A20, 0x5B3D, 0x4E21, {0x9A, 0x11, 0x02, 0x33, 0x44, 0x55, 0x66, 0x77}};
inline constexpr IID IID_ITestTarget = {0x1F0C7A21, 0x5B3D, 0x4E21, {0x9A, 0x11, 0x02, 0x33, 0x44, 0x55, 0x66, 0x77}};

struct ReceivedEvent {
    int sink;
    DISPID dispid;
    std::vector<LONG> arguments;  // VT_I4 arguments as they stood in rgvarg
};

// Answers the event interface and IDispatch; every Invoke lands in the shared log.
class CRecordingSink : public IDispatch {
public:
    CRecordingSink(int id, std::vector<ReceivedEvent>* log, HRESULT invokeAnswer = S_OK)
        : answer(invokeAnswer), m_id(id), m_log(log) {}
    virtual ~CRecordingSink() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_TestEvents)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }  // lives on the test's stack
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, UINT*) override {
        ReceivedEvent event{m_id, member, {}};
        for (UINT i = 0; i < params->cArgs; ++i) {
            event.arguments.push_back(params->rgvarg[i].vt == VT_I4 ? params->rgvarg[i].lVal : -999);
        }
        lastLocale = locale;
        lastFlags = flags;
        lastResultSlot = result;
        invokeThread = std::this_thread::get_id();
        m_log->push_back(event);
        if (onInvoke) onInvoke();
        return answer;
    }

    HRESULT answer;  // what Invoke returns
    std::atomic<ULONG> references{0};
    LCID lastLocale = 0;
    WORD lastFlags = 0;
    VARIANT* lastResultSlot = reinterpret_cast<VARIANT*>(1);
    std::thread::id invokeThread;
    std::function<void()> onInvoke;

private:
    int m_id;
    std::vector<ReceivedEvent>* m_log;
};

struct ITestTarget : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Record(LONG value, LONG* doubled) = 0;
};

// Notes where and how often Record ran; `during` lets a test act inside a call.
class CTestTarget : public ITestTarget {
public:
    virtual ~CTestTarget() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITestTarget)) {
            *object = static_cast<ITestTarget*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        releaseThread = std::this_thread::get_id();
        return --references;
    }
    HRESULT STDMETHODCALLTYPE Record(LONG value, LONG* doubled) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            values.push_back(value);
            threads.push_back(std::this_thread::get_id());
        }
        if (during) during();
        *doubled = value * 2;
        return value < 0 ? E_INVALIDARG : S_OK;
    }

    std::vector<LONG> Values() {
        std::lock_guard<std::mutex> lock(m_lock);
        return values;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(m_lock);
        return threads;
    }

    std::atomic<ULONG> references{0};
    std::thread::id releaseThread;
    std::function<void()> during;

private:
    std::mutex m_lock;
    std::vector<LONG> values;
    std::vector<std::thread::id> threads;
};

class CTestTargetProxy : public TInterfaceProxy<ITestTarget> {
public:
    using TInterfaceProxy<ITestTarget>::TInterfaceProxy;
    HRESULT STDMETHODCALLTYPE Record(LONG value, LONG* doubled) override {
        return Forward([&](ITestTarget* object) { return object->Record(value, doubled); });
    }
};

// Joins an apartment for a scope, so that a failed assertion does not leave the test
// thread inside one. Declare it after the objects the apartment's proxies refer to.
struct ApartmentScope {
    explicit ApartmentScope(DWORD kind) : result(CoInitializeEx(nullptr, kind)) {}
    ~ApartmentScope() {
        if (SUCCEEDED(result)) CoUninitialize();
    }
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;
    const HRESULT result;
};

inline void RegisterTestTargetProxy() { RegisterInterfaceProxy(IID_ITestTarget, &CreateProxy<CTestTargetProxy>); }

}  // namespace comtest
