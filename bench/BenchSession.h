// The control as the bench drives it, on the main thread (a single-threaded apartment):
// created by ProgID with a sink that counts OnLocalMode events and notes when the latest
// handler ran; waits pump the apartment from a poll on its descriptor. Close and release
// when it goes.
#pragma once

#include <string>

#include "control/IKoruCtrl.h"
#include "platform/com/DispEventSink.h"

class BenchSession final : public platform::CDispEventSink {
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

private:
    platform::HRESULT HandleEvent(platform::DISPID member, platform::DISPPARAMS* params) override;
    bool WaitForLocalModes(int count, int timeoutMs);

    IKoruCtrl* m_control = nullptr;
    int m_localModes = 0;
    int m_errors = 0;
    long long m_lastLocalModeNs = 0;
};

long long BenchNowNs();
