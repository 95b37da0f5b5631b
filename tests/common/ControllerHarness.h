// Runs a real CKoruEventController on a thread of its own, the way the control does, for
// the controller's tests: a fresh working folder with its koru.ini, the session's
// channel, a recording FakeKoruInternal in place of the control, a FakeTcpPeer as the
// message router (the terminal's side) and another as the acquirer host, and the trace
// captured at level 3. The test thread plays the control's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/FakeKoruInternal.h"
#include "common/FakeTcpPeer.h"
#include "common/TempDir.h"
#include "controller/KoruEventController.h"
#include "controller/SessionChannel.h"
#include "messages/GuiCommand.h"
#include "platform/Types.h"

class ControllerHarness {
public:
    // `extraIni` is appended to the settings file before the controller starts; the host
    // back end waits at most `hostReplyLimitMs` for a whole reply.
    explicit ControllerHarness(std::int32_t answerTimeoutMs = 3000, const std::string& extraIni = "",
                               std::int32_t hostReplyLimitMs = HOST_REPLY_LIMIT_MS);
    ~ControllerHarness();
    ControllerHarness(const ControllerHarness&) = delete;
    ControllerHarness& operator=(const ControllerHarness&) = delete;

    // Rewrites koru.ini: router and host on these ports (0 leaves HostPort out), plus `extra`.
    void WriteIni(std::uint16_t routerPort, std::uint16_t hostPort, const std::string& extra = "");

    // Starts the controller thread and waits for the ready event; false when it did not
    // come within 10 s (start-up failed).
    bool Start();
    // Queues GUICMD_CLOSE and waits until the loop has stopped and the thread has ended.
    bool Stop();
    // The thread ended by itself within the time (an error during the open handshake).
    bool WaitStopped(int timeoutMs = 5000);
    platform::DWORD ExitCode();

    bool Perform(const GuiCommand& command);
    bool Perform(std::int32_t code);
    // GUICMD_OPEN, then the terminal receives the device attributes and answers with an
    // approved local mode message; true once OnLocalMode has been delivered.
    bool OpenSession();

    // The terminal: the next message the router received from the controller.
    std::string FromController(int timeoutMs = 5000);
    // Sends a message to the controller as the terminal.
    void ToController(const std::string& message) { router.Send(message); }

    std::string TraceText();
    bool TraceHas(const std::string& text) { return TraceText().find(text) != std::string::npos; }
    int TraceCount(const std::string& text);

    CKoruEventController* Controller() { return controller.load(); }

    TempDir dir{true};
    SessionChannel channel;
    FakeTcpPeer router;
    FakeTcpPeer host;
    FakeKoruInternal control;          // the events as the controller raises them
    FakeKoruInternal controlDirect;    // OnError raised by PerformCTRLCommand itself

    static const std::string DEVICE_ATTRIBUTES;

private:
    static platform::DWORD ThreadBody(void* argument);
    static void Sink(const char* text, void* context);

    const std::int32_t m_answerTimeout;
    const std::int32_t m_hostReplyLimit;
    std::atomic<CKoruEventController*> controller{nullptr};
    platform::HANDLE m_thread = nullptr;
    std::mutex m_traceLock;
    std::string m_trace;
};

// A GuiCommand for a transfer amount of `amount` with the given type.
GuiCommand ControllerTransferAmount(std::int32_t amount, std::int32_t type = 0x30);
