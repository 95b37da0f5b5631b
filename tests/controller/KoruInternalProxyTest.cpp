/*
 * Checks that calls made through a marshalled interface pointer on a second thread run on the
 * thread that owns the control, in call order, with their results passed back. The test thread
 * enters a single-threaded apartment and puts the control's interface into a stream; a worker in
 * the multithreaded apartment takes the proxy out, makes six calls, releases it and signals an
 * event. Meanwhile the test thread has to wait in a call that dispatches incoming COM calls, or
 * the worker would block on its first one.
 */
#include "controller/KoruInternalProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/com/Apartment.h"
#include "platform/com/Marshal.h"

namespace {

using namespace platform;

// Records which thread ran each call.
class RecordingControl : public _IKoruInternal {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID__IKoruInternal || iid == IID_IUnknown) {
            *object = static_cast<_IKoruInternal*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    // Deletes nothing at zero, because the control lives on the test's stack.
    ULONG Release() override { return --references; }

    HRESULT KickOnDisplayText() override { return Record("DisplayText"); }
    HRESULT KickOnPrintText() override { return Record("PrintText"); }
    HRESULT KickOnLocalMode() override { return Record("LocalMode"); }
    HRESULT KickOnError() override { return Record("Error"); }
    HRESULT KickOnSendDataReceived() override { return Record("SendData"); }
    HRESULT KickOnRcvB2B() override { return Record("RcvB2B"); }

    HRESULT Record(const char* name) {
        calls.push_back(name);
        threads.push_back(std::this_thread::get_id());
        return S_OK;
    }

    // Starts at 1 for the test's own reference, so a final 1 means that AddRef and Release calls
    // balanced.
    std::atomic<ULONG> references{1};
    std::vector<std::string> calls;  // touched on the owning thread only
    std::vector<std::thread::id> threads;
};

TEST(KoruInternalProxyTest, KickCallsFromTheControllerThreadRunOnTheControlsThreadInOrder) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(RegisterKoruInternalProxy(), S_OK);
    RecordingControl control;
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID__IKoruInternal, &control, &stream), S_OK);

    HANDLE done = CreateEventA(true, false, nullptr);
    std::vector<HRESULT> results;
    std::thread controller([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        _IKoruInternal* proxy = nullptr;
        // A failure here leaves results empty, which the test thread then sees as a mismatch with
        // six S_OK values.
        if (CoGetInterfaceAndReleaseStream(stream, IID__IKoruInternal, reinterpret_cast<void**>(&proxy)) == S_OK) {
            results.push_back(proxy->KickOnError());
            results.push_back(proxy->KickOnDisplayText());
            results.push_back(proxy->KickOnLocalMode());
            results.push_back(proxy->KickOnPrintText());
            results.push_back(proxy->KickOnSendDataReceived());
            results.push_back(proxy->KickOnRcvB2B());
            proxy->Release();
        }
        CoUninitialize();
        SetEvent(done);
    });
    DWORD index = 0;
    EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_DEFAULT, 10000, 1, &done, &index), S_OK);
    // Joining before the wait above would deadlock, as the worker's calls need this thread. After
    // it, results can be read without a lock.
    controller.join();
    PumpMessages(0);
    CloseHandle(done);

    // Parentheses give six elements; braces would make a list of two.
    EXPECT_EQ(results, std::vector<HRESULT>(6, S_OK));
    EXPECT_EQ(control.calls,
              (std::vector<std::string>{"Error", "DisplayText", "LocalMode", "PrintText", "SendData", "RcvB2B"}));
    for (const std::thread::id& id : control.threads) EXPECT_EQ(id, std::this_thread::get_id());
    CoUninitialize();
    EXPECT_EQ(control.references.load(), 1u) << "the proxy gave its reference back";
}

}  // namespace
