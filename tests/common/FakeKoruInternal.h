// A recording stand-in for the control's _IKoruInternal: every Kick call is recorded in
// order together with what the store held at that moment (the error code, the display,
// print or send data text, the local mode result flag). The controller thread calls it;
// the test thread waits on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "controller/KoruInternal.h"

struct FakeKick {
    std::string name;          // "Error", "DisplayText", "PrintText", "LocalMode", "SendData", "RcvB2B"
    std::int32_t lastError;    // lastErrorCode at the call
    std::string text;          // display text, print text, or received send data bytes
    int result;                // LocalMode: the Result flag; ResultAcc in resultAcc
    char resultAcc;
};

class FakeKoruInternal : public _IKoruInternal {
public:
    // Lives on the test's stack: the reference count is kept but never frees the object.
    platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
    platform::ULONG AddRef() override { return ++m_references; }
    platform::ULONG Release() override { return --m_references; }

    platform::HRESULT KickOnDisplayText() override;
    platform::HRESULT KickOnPrintText() override;
    platform::HRESULT KickOnLocalMode() override;
    platform::HRESULT KickOnError() override;
    platform::HRESULT KickOnSendDataReceived() override;
    platform::HRESULT KickOnRcvB2B() override;

    // Waits until at least `count` calls were recorded; false on time-out.
    bool WaitForCount(std::size_t count, int timeoutMs = 5000);
    // Waits for the next call with this name after the ones already consumed by WaitFor.
    bool WaitFor(const std::string& name, FakeKick* kick = nullptr, int timeoutMs = 5000);
    std::vector<FakeKick> Kicks();
    // How many calls with this name were recorded.
    std::size_t Count(const std::string& name);
    // The names in order, e.g. "Error,DisplayText,LocalMode".
    std::string Names();
    void Clear();

    // The next call with this name blocks the controller thread, after it was recorded,
    // until Unhold: lets a test queue work while the controller is busy in a handler.
    void Hold(const std::string& name);
    bool WaitHeld(int timeoutMs = 5000);
    void Unhold();

private:
    void Record(FakeKick kick);

    std::atomic<platform::ULONG> m_references{1};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<FakeKick> m_kicks;
    std::size_t m_consumed = 0;
    std::string m_hold;
    bool m_held = false;
};
