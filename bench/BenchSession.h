// The control as the bench drives it, on the main thread (a single-threaded apartment):
// created by ProgID with a sink that counts OnLocalMode events and notes when the latest
// handler ran; waits pump the apartment from a poll on its descriptor. Close and release
// when it goes.
#pragma once

#include <string>

#include "control/IKoruCtrl.h"
#include "platform/com/ConnectionPoint.h"

class BenchSession final : public platform::IDispatch {
public:
    BenchSession();
    ~BenchSession();
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    bool Created() const { return m_control != nullptr; }
    bool Open();
    // One purchase, waited for until its OnLocalMode; false on refusal, error or time-out.
    bool Purchase(long amount);
    // Pumps for that long, sleeping in poll between calls.
    void Idle(int milliseconds);
    int LocalModes() const { return m_localModes; }
    int Errors() const { return m_errors; }
    long long LastLocalModeNs() const { return m_lastLocalModeNs; }

    platform::HRESULT STDMETHODCALLTYPE QueryInterface(platform::REFIID iid, void** object) override;
    platform::ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    platform::ULONG STDMETHODCALLTYPE Release() override { return 1; }
    platform::HRESULT STDMETHODCALLTYPE GetTypeInfoCount(platform::UINT* count) override;
    platform::HRESULT STDMETHODCALLTYPE GetTypeInfo(platform::UINT, platform::LCID, platform::ITypeInfo**) override;
    platform::HRESULT STDMETHODCALLTYPE GetIDsOfNames(platform::REFIID, platform::LPOLESTR*, platform::UINT,
                                                      platform::LCID, platform::DISPID*) override;
    platform::HRESULT STDMETHODCALLTYPE Invoke(platform::DISPID member, platform::REFIID iid, platform::LCID locale,
                                               platform::WORD flags, platform::DISPPARAMS* params,
                                               platform::VARIANT* result, platform::EXCEPINFO* exception,
                                               platform::UINT* argumentError) override;

private:
    bool WaitForLocalModes(int count, int timeoutMs);

    IKoruCtrl* m_control = nullptr;
    platform::IConnectionPoint* m_point = nullptr;
    platform::DWORD m_cookie = 0;
    int m_localModes = 0;
    int m_errors = 0;
    long long m_lastLocalModeNs = 0;
};

long long BenchNowNs();
