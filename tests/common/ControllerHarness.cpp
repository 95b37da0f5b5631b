/*
 * Sets up the environment for one controller, runs the controller on its own thread and lets the
 * test thread drive it. The constructor prepares settings, trace and session store. Start then
 * launches ThreadBody, which publishes the controller pointer that Perform uses to queue commands.
 * Messages travel through the router peer, while events come back through `control`. Stop ends the
 * thread, and the destructor calls it if the test has not.
 */
#include "common/ControllerHarness.h"

#include <cstring>

#include "controller/PerformCtrlCommand.h"
#include "link/RouterSettings.h"
#include "platform/DebugOutput.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "support/Logger.h"
#include "support/SessionDataStore.h"

// The constructor copies DEVICE_ATTRIBUTES_SIZE bytes from this text without checking its length,
// so it must hold at least that many. OpenSession expects exactly this text from the controller.
const std::string ControllerHarness::DEVICE_ATTRIBUTES =
    "aQVT Koru.dll    000122      1.25 02.05.08 40202   ";

ControllerHarness::ControllerHarness(std::int32_t answerTimeoutMs, const std::string& extraIni,
                                     std::int32_t hostReplyLimitMs)
    : m_answerTimeout(answerTimeoutMs), m_hostReplyLimit(hostReplyLimitMs) {
    WriteIni(router.Port(), host.Port(), extraIni);
    // Installed before the logger starts, so lines traced from then on reach m_trace.
    platform::SetDebugOutputSink(&ControllerHarness::Sink, this);
    Logger::Instance().Init(dir.Path().c_str(), "trace_", 3);
    SetRouterSwitch(1);
    SessionDataStore& store = SessionDataStore::Instance();
    store.InitDataStore();
    store.SetLastErrorCode(0);
    unsigned char attributes[DEVICE_ATTRIBUTES_SIZE];
    std::memcpy(attributes, DEVICE_ATTRIBUTES.data(), DEVICE_ATTRIBUTES_SIZE);
    store.SetDeviceAttributes(attributes);
}

void ControllerHarness::WriteIni(std::uint16_t routerPort, std::uint16_t hostPort, const std::string& extra) {
    std::string ini = "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" + std::to_string(routerPort) +
                      "\n[HOST]\nHostIpAddress=127.0.0.1\n";
    if (hostPort != 0) ini += "HostPort=" + std::to_string(hostPort) + "\n";
    // `extra` follows the [KORU] keys directly, so keys in it without a section header of their
    // own belong to [KORU].
    ini += "[KORU]\nReconcilliationReportFile=" + dir.File("recon.txt") + "\n" + extra;
    dir.Write("koru.ini", ini);
}

ControllerHarness::~ControllerHarness() {
    // The thread uses `channel`, `control` and the peers, so it has to end before these members
    // are destroyed.
    if (m_thread != nullptr) Stop();
    SetRouterSwitch(0);
    Logger::Instance().Shutdown();
    Logger::Instance().Init("", "", 0);
    platform::SetDebugOutputSink(nullptr, nullptr);
}

platform::DWORD ControllerHarness::ThreadBody(void* argument) {
    auto* self = static_cast<ControllerHarness*>(argument);
    auto* eventController = new CKoruEventController(self->channel, self->m_answerTimeout, self->m_hostReplyLimit);
    self->controller = eventController;
    const std::int32_t result = eventController->EventLoop(&self->control);
    // Cleared before the delete, so a later load gets null and not a dangling pointer.
    self->controller = nullptr;
    delete eventController;
    return static_cast<platform::DWORD>(result);
}

bool ControllerHarness::Start() {
    m_thread = platform::CreateThread(&ControllerHarness::ThreadBody, this, nullptr);
    if (m_thread == nullptr) return false;
    // On a timeout m_thread stays set, so the destructor still stops the thread.
    return platform::WaitForSingleObject(channel.hKoruEventController, 10000) == platform::WAIT_OBJECT_0;
}

bool ControllerHarness::WaitStopped(int timeoutMs) {
    if (m_thread == nullptr) return true;
    if (platform::WaitForSingleObject(m_thread, static_cast<platform::DWORD>(timeoutMs)) != platform::WAIT_OBJECT_0)
        return false;
    return true;
}

// Gives 0xFFFFFFFF without a thread handle, which includes the time after Stop, so read the code
// after WaitStopped and before Stop.
platform::DWORD ControllerHarness::ExitCode() {
    platform::DWORD code = 0xFFFFFFFFu;
    if (m_thread != nullptr) platform::GetExitCodeThread(m_thread, &code);
    return code;
}

bool ControllerHarness::Stop() {
    if (m_thread == nullptr) return true;
    bool stopped = true;
    // A wait of zero only asks whether the thread has already ended by itself; no loop is then
    // left to take a close command.
    if (platform::WaitForSingleObject(m_thread, 0) != platform::WAIT_OBJECT_0) {
        Perform(GUICMD_CLOSE);
        stopped = platform::WaitForSingleObject(channel.hKoruEventControllerStopped, 15000) == platform::WAIT_OBJECT_0;
    }
    // The wait stands before `&& stopped`, so it runs even when the stopped event did not come.
    stopped = platform::WaitForSingleObject(m_thread, 15000) == platform::WAIT_OBJECT_0 && stopped;
    platform::CloseHandle(m_thread);
    m_thread = nullptr;
    return stopped;
}

bool ControllerHarness::Perform(const GuiCommand& command) {
    const CommandRefusal refusal = PerformCTRLCommand(controller.load(), command);
    // This refusal alone raises an error event, on `controlDirect`, which keeps it apart from the
    // events in `control`.
    if (refusal == CommandRefusal::NO_APPLICATION_ACK) controlDirect.KickOnError();
    return refusal == CommandRefusal::NONE;
}

bool ControllerHarness::Perform(std::int32_t code) {
    GuiCommand command{};
    command.command = code;
    return Perform(command);
}

bool ControllerHarness::OpenSession() {
    if (!Perform(GUICMD_OPEN)) return false;
    if (FromController() != DEVICE_ATTRIBUTES) return false;
    ToController("D 012");
    if (!control.WaitFor("LocalMode")) return false;
    // The answer to the local mode message, then the link is closed until the next command.
    return FromController() == "[00]" && router.WaitClosed();
}

std::string ControllerHarness::FromController(int timeoutMs) {
    std::string message;
    // The placeholder makes a timeout fail a comparison just as a wrong message does.
    if (!router.NextMessage(message, timeoutMs)) return "<nothing>";
    return message;
}

void ControllerHarness::Sink(const char* text, void* context) {
    auto* self = static_cast<ControllerHarness*>(context);
    std::lock_guard<std::mutex> lock(self->m_traceLock);
    self->m_trace += text;
}

std::string ControllerHarness::TraceText() {
    std::lock_guard<std::mutex> lock(m_traceLock);
    return m_trace;
}

// Counts matches that don't overlap: "aa" in "aaaa" is found at 0 and 2, giving 2. `text` must not
// be empty, or the search would never move on.
int ControllerHarness::TraceCount(const std::string& text) {
    const std::string trace = TraceText();
    int count = 0;
    for (std::size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + text.size())) ++count;
    return count;
}

GuiCommand ControllerTransferAmount(std::int32_t amount, std::int32_t type) {
    GuiCommand command{};
    command.command = GUICMD_TRANSFER_AMOUNT;
    GuiTransferAmountPayload& payload = command.payload.transferAmount;
    payload.type1 = type;
    payload.amount1 = amount;
    payload.type2 = 0x30;
    payload.type3 = 0x30;
    // Five bytes take in the terminating zero after the four digits.
    std::memcpy(payload.OperID, "0000", 5);
    return command;
}
