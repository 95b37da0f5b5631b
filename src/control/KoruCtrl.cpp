#include "control/KoruCtrl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/ControllerHost.h"
#include "control/PlaceholderDrawing.h"
#include "controller/KoruInternalProxy.h"
#include "controller/PerformCtrlCommand.h"
#include "link/RouterSettings.h"
#include "messages/DeviceAttributes.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Marshal.h"
#include "support/ErrorCodes.h"
#include "support/Logger.h"
#include "support/SessionDataStore.h"

using namespace platform;

namespace {

DWORD PlainReadyWait(HANDLE event, DWORD timeoutMs) { return WaitForSingleObject(event, timeoutMs); }

std::atomic<CKoruCtrl::ReadyWait> readyWait{PlainReadyWait};
std::atomic<DWORD> stopLimit{CKoruCtrl::CONTROLLER_STOP_TIMEOUT_MS};

// While the controller is still starting, the wait looks again this often.
constexpr DWORD START_POLL_MS = 200;

constexpr ULONG DESTRUCTION_GUARD = 1u << 30;

// Open and Close pump while they wait for a controller to end. What runs meanwhile may drop
// the till's last reference, and the controller's proxy gives up its own as its thread
// ends, so the control holds one of its own until the call is done.
class SelfReference {
public:
    explicit SelfReference(IUnknown& object) : m_object(object) { m_object.AddRef(); }
    ~SelfReference() { m_object.Release(); }
    SelfReference(const SelfReference&) = delete;
    SelfReference& operator=(const SelfReference&) = delete;

private:
    IUnknown& m_object;
};

}  // namespace

const char* CKoruCtrl::VersionText() {
    static const std::string text = std::string("KORU - Version 00.01.25, Koru for ") + PLATFORM_NAME;
    return text.c_str();
}

void CKoruCtrl::SetReadyWait(ReadyWait wait) { readyWait = wait != nullptr ? wait : PlainReadyWait; }

void CKoruCtrl::SetStopLimitMs(DWORD milliseconds) {
    stopLimit = milliseconds != 0 ? milliseconds : CONTROLLER_STOP_TIMEOUT_MS;
}

CKoruCtrl::CKoruCtrl()
    : m_events(this, DIID__IKoruCtrlEvents),
      m_framework(static_cast<IKoruCtrl*>(this), CLSID_KoruCtrl, IID_IKoruCtrl, DIID__IKoruCtrlEvents,
                  [](void* control, Canvas& canvas, const CanvasRect& bounds) {
                      static_cast<CKoruCtrl*>(control)->OnDraw(canvas, bounds);
                  },
                  this) {
    // A live control keeps the module loaded (DllCanUnloadNow).
    LockModule();
    sessionOpen = false;
    setBankMode(false);
    cmdInProgress = CIP_NONE;
    countryCode = 0;

    // Without the file there is no trace level and so no log: only the debugger output can
    // tell that the defaults are in use.
    if (!ProfileFileExists(KORU_INI_FILE)) {
        char missing[128];
        std::snprintf(missing, sizeof missing, "settings file %s not found: defaults in use\n", KORU_INI_FILE);
        OutputDebugStringA(missing);
    }
    char logPath[512] = {};
    char logPrefix[100] = {};
    GetPrivateProfileStringA("KORU", "LogFilePath", "", logPath, sizeof logPath, KORU_INI_FILE);
    GetPrivateProfileStringA("KORU", "LogFilePrefix", "", logPrefix, sizeof logPrefix, KORU_INI_FILE);
    const int traceLevel = static_cast<int>(GetPrivateProfileIntA("KORU", "TraceLevel", 0, KORU_INI_FILE));
    Logger::Instance().Init(SettingsPath(logPath).c_str(), logPrefix, traceLevel);

    Trace(1, "KORU startup, Version: %s", VersionText());
    for (const std::string& stray : ProfileStrayLines(KORU_INI_FILE)) {
        Trace(1, "CKoruCtrl::CKoruCtrl : koru.ini %s", stray.c_str());
    }
    SessionDataStore::Instance().InitDataStore();
    if (!ReadDeviceAttributes(&deviceAttributesFailure)) {
        Trace(1, "CKoruCtrl::CKoruCtrl : Feil i initialisering av deviceAttributes");
    }

    const auto routerOn = static_cast<std::int32_t>(GetPrivateProfileIntA("MSGROUTER", "MsgRouterOn", 0, KORU_INI_FILE));
    SetRouterSwitch(routerOn);
    if (routerOn == 1) Trace(4, "CKoruCtrl::CKoruCtrl : Using QVTMsgRouter");

    std::memcpy(lastOperID, "0000", 5);
}

CKoruCtrl::~CKoruCtrl() {
    LONG dropped = 0;
    Close(&dropped);
    WipeManualCardData();
    UnlockModule();
}

HRESULT CKoruCtrl::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IKoruCtrl)) {
        *object = static_cast<IKoruCtrl*>(this);
    } else if (IsEqualIID(iid, IID__IKoruInternal)) {
        *object = static_cast<_IKoruInternal*>(this);
    } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
        *object = static_cast<IConnectionPointContainer*>(this);
    } else {
        return m_framework.QueryInterface(iid, object);
    }
    AddRef();
    return S_OK;
}

ULONG CKoruCtrl::AddRef() { return ++m_references; }

ULONG CKoruCtrl::Release() {
    const ULONG left = --m_references;
    if (left == 0) {
        // The destructor closes the session, which may fire events and so AddRef and
        // Release again; they must not reach zero a second time.
        m_references = DESTRUCTION_GUARD;
        delete this;
    }
    return left;
}

HRESULT CKoruCtrl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (point == nullptr) return E_POINTER;
    if (!IsEqualIID(iid, DIID__IKoruCtrlEvents)) return m_framework.FindConnectionPoint(iid, point);
    *point = &m_events;
    m_events.AddRef();
    return S_OK;
}

HRESULT CKoruCtrl::EnumConnectionPoints(IEnumConnectionPoints** points) {
    return m_framework.EnumConnectionPoints(&m_events, points);
}

void CKoruCtrl::setCmdInProgress(std::int16_t newVal) {
    Trace(3, "setCmdInProgress : oldVal=%d  newVal=%d", cmdInProgress, newVal);
    cmdInProgress = newVal;
}

void CKoruCtrl::setBankMode(bool newVal) {
    Trace(3, "CKoruCtrl::setBankMode : oldVal=%d, newVal=%d", bankMode ? 1 : 0, newVal ? 1 : 0);
    bankMode = newVal;
}

HRESULT CKoruCtrl::FailOpen(std::int32_t code, const char* trace, bool clearCommand, LONG* RetVal) {
    SessionDataStore::Instance().SetLastErrorCode(code);
    FireOnError();
    *RetVal = 0;
    if (clearCommand) setCmdInProgress(CIP_NONE);
    Trace(1, "%s", trace);
    return S_FALSE;
}

HRESULT CKoruCtrl::Open(LONG* RetVal) {
    if (RetVal == nullptr) return E_POINTER;
    const SelfReference alive(*static_cast<IKoruCtrl*>(this));
    *RetVal = 0;
    if (cmdInProgress > 0 || bankMode) return FailOpen(KORU_ERR_COMMAND_UNDER_WAY, "CKoruCtrl::Open : command in progress!", false, RetVal);
    if (sessionOpen) return FailOpen(KORU_ERR_ALREADY_OPEN, "CKoruCtrl::Open : already open!", false, RetVal);
    // The terminal cannot work with attributes that were never built: it would get 51 zero
    // bytes and the till would learn of it only from the answer time-out.
    if (deviceAttributesFailure != 0) {
        const char* trace = deviceAttributesFailure == KORU_ERR_INVALID_PRINTER_WIDTH
                                ? "CKoruCtrl::Open : refused, invalid PrinterWidth in section DEVICEATTRIBUTES"
                                : "CKoruCtrl::Open : refused, invalid DisplayWidth in section DEVICEATTRIBUTES";
        return FailOpen(deviceAttributesFailure, trace, false, RetVal);
    }
    // A rate the port cannot take would fail as "port could not be opened", naming ComPort.
    std::int32_t baudRate = 0;
    if (RouterSwitch() == 0 && !ReadBaudRateSetting(&baudRate)) {
        Trace(1, "CKoruCtrl::Open : refused, BaudRate=%d in section TERMINAL is not one of " KORU_BAUD_RATES_TEXT,
              baudRate);
        return FailOpen(KORU_ERR_INVALID_BAUD_RATE, "CKoruCtrl::Open : refused, invalid BaudRate in section TERMINAL",
                        false, RetVal);
    }
    // One session per process: another control's session is left alone, and a controller
    // cut off from an earlier session must have ended before a new one starts.
    switch (ControllerHost::ClaimSession(this)) {
        case ControllerHost::Claim::HELD_BY_ANOTHER:
            return FailOpen(KORU_ERR_SESSION_HELD, "CKoruCtrl::Open : refused, another control of this process holds the session", false, RetVal);
        case ControllerHost::Claim::CUT_OFF_RUNNING:
            return FailOpen(KORU_ERR_CONTROLLER_NOT_ENDED, "CKoruCtrl::Open : refused, the controller of the previous session has not ended", false, RetVal);
        case ControllerHost::Claim::GRANTED:
            // Any controller cut off from this control has ended by now.
            m_controllerCutOff = false;
            break;
    }
    // A controller left from an earlier open of this control that did not complete ends first.
    if (ControllerHost::Thread() != nullptr) StopController(false);

    setCmdInProgress(CIP_OPEN);

    _IKoruInternal* internal = nullptr;
    if (FAILED(QueryInterface(IID__IKoruInternal, reinterpret_cast<void**>(&internal))) || internal == nullptr) {
        return FailOpen(KORU_ERR_INTERNAL_INTERFACE, "CKoruCtrl::Open : QueryInterface failed", true, RetVal);
    }
    IStream* stream = nullptr;
    RegisterKoruInternalProxy();
    const HRESULT marshalled = CoMarshalInterThreadInterfaceInStream(IID__IKoruInternal, internal, &stream);
    internal->Release();
    if (FAILED(marshalled) || stream == nullptr) {
        return FailOpen(KORU_ERR_INTERNAL_INTERFACE, "CKoruCtrl::Open : CoMarshalInterThreadInterfaceInStream failed", true, RetVal);
    }

    // Each session starts on a channel of its own: no event or flag of an earlier
    // controller reaches the new one.
    const ControllerHost::StartResult started = ControllerHost::Start(stream);
    if (started != ControllerHost::StartResult::STARTED) {
        stream->Release();
        ControllerHost::ReleaseSession(this);
        if (started == ControllerHost::StartResult::EVENTS_FAILED) {
            return FailOpen(KORU_ERR_CREATE_EVENT_FAILED, "CKoruCtrl::Open : CreateEvent failed", true, RetVal);
        }
        return FailOpen(KORU_ERR_CONTROLLER_START_FAILED, "CKoruCtrl::Open : CreateThread failed", true, RetVal);
    }
    const std::shared_ptr<SessionChannel> channel = ControllerHost::Channel();
    if (readyWait.load()(channel->hKoruEventController, CONTROLLER_READY_TIMEOUT_MS) != WAIT_OBJECT_0) {
        // The thread may still become ready; the next Open or Close ends it.
        return FailOpen(KORU_ERR_CONTROLLER_START_FAILED, "CKoruCtrl::Open : WaitForSingleObject failed", true, RetVal);
    }

    setBankMode(true);
    SessionDataStore::Instance().ClearDataStore();

    GuiCommand command{};
    command.command = GUICMD_OPEN;
    if (SendToController(command)) {
        *RetVal = 1;
        return S_OK;
    }
    // Nothing will answer a command that was never queued; the next Open ends the idle controller.
    setCmdInProgress(CIP_NONE);
    setBankMode(false);
    return S_FALSE;
}

HRESULT CKoruCtrl::Close(LONG* RetVal) {
    const SelfReference alive(*static_cast<IKoruCtrl*>(this));
    if (!ControllerHost::HeldBy(this)) {
        // Another control's session, or none: nothing of this control runs.
    } else if (m_kickDepth > 0 && ControllerHost::Thread() != nullptr) {
        // Called from a handler of an event the controller raised: the controller waits for
        // this handler, so it can stop only after it has returned. It is told to stop now
        // and joined by the next Open or Close, or by the destructor.
        Trace(1, "CKoruCtrl::Close() called from an event handler, the controller stops afterwards");
        std::shared_ptr<CKoruEventController> controller = ControllerHost::Current();
        if (controller != nullptr) QueueStop(*controller);
        sessionOpen = false;
    } else if (sessionOpen) {
        setCmdInProgress(CIP_CLOSE);
        GuiCommand command{};
        command.command = GUICMD_CLOSE;
        const bool queued = SendToController(command);
        if (!queued) Trace(2, "CKoruCtrl::Close(), PerformCTRLCommand returned false");
        StopController(queued);
        Trace(2, "CKoruCtrl::Close() successful");
        setCmdInProgress(CIP_NONE);
        sessionOpen = false;
    } else if (ControllerHost::Thread() != nullptr) {
        // An open still in its handshake, or a controller left idle by a failed one.
        StopController(false);
    }
    if (ControllerHost::HeldBy(this) && ControllerHost::Thread() == nullptr) ControllerHost::ReleaseSession(this);
    setCmdInProgress(CIP_NONE);
    setBankMode(false);
    WipeManualCardData();
    if (RetVal != nullptr) *RetVal = 1;
    return S_OK;
}

namespace {

// The hold-back wait of PerformCTRLCommand on the till's thread: the apartment keeps
// pumping, so the controller's events reach the till meanwhile.
DWORD PumpingWait(HANDLE event, DWORD milliseconds) {
    DWORD index = 0;
    const HRESULT hr = CoWaitForMultipleHandles(COWAIT_DEFAULT, milliseconds, 1, &event, &index);
    return hr == S_OK ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace

bool CKoruCtrl::SendToController(const GuiCommand& command) {
    std::shared_ptr<CKoruEventController> controller = ControllerHost::Current();
    if (controller == nullptr) return false;
    const CommandRefusal refusal = PerformCTRLCommand(controller.get(), command, &PumpingWait);
    // The refusal's OnError is this thread's own: no controller waits for its handler.
    if (refusal == CommandRefusal::NO_APPLICATION_ACK) RaiseOwnError();
    return refusal == CommandRefusal::NONE;
}

bool CKoruCtrl::QueueStop(CKoruEventController& controller) {
    // Straight into the queue: the waits of PerformCTRLCommand hold back commands that
    // need the terminal, and a stopping controller needs nothing from it.
    GuiCommand command{};
    command.command = GUICMD_CLOSE;
    controller.CommandQueue().AppendCommandToQueue(command);
    // Also when the queue is full or gets cleared: the loop tests the flag before each
    // wait, and the command signal wakes it.
    SessionChannel& channel = controller.Channel();
    channel.stopEventLoop = true;
    Trace(2, "CKoruCtrl::Close() : stop requested without waiting for the terminal");
    SetEvent(channel.hGuiCommandEvent);
    return true;
}

bool CKoruCtrl::ControllerRunning() { return ControllerHost::Current() != nullptr && !ControllerHost::Ended(); }

void CKoruCtrl::ForgetEndedController() {
    if (!sessionOpen || ControllerRunning()) return;
    Trace(1, "CKoruCtrl : the controller has ended, the session is closed");
    sessionOpen = false;
    setCmdInProgress(CIP_NONE);
    setBankMode(false);
}

void CKoruCtrl::StopController(bool closeQueued) {
    HANDLE thread = ControllerHost::Thread();
    if (thread == nullptr) return;
    const std::shared_ptr<SessionChannel> channel = ControllerHost::Channel();
    const std::uint64_t deadline = GetTickCount64() + stopLimit.load();
    // A result from the terminal handled before the close command clears the command queue
    // and the close with it; the flag ends the loop all the same, before its next wait.
    if (closeQueued && channel != nullptr) channel->stopEventLoop = true;
    while (!ControllerHost::Ended()) {
        if (!closeQueued) {
            std::shared_ptr<CKoruEventController> controller = ControllerHost::Current();
            if (controller != nullptr) closeQueued = QueueStop(*controller);
        }
        const std::uint64_t now = GetTickCount64();
        if (now >= deadline) break;
        DWORD waitMs = static_cast<DWORD>(deadline - now);
        // Until the close is on its way, wake for the ready signal too: a controller that
        // is still starting is told to stop as soon as it can take a command.
        HANDLE handles[2] = {thread, channel != nullptr ? channel->hKoruEventController : nullptr};
        ULONG count = 1;
        if (!closeQueued) {
            waitMs = std::min(waitMs, START_POLL_MS);
            if (handles[1] != nullptr) count = 2;
        }
        DWORD index = 0;
        CoWaitForMultipleHandles(COWAIT_DEFAULT, waitMs, count, handles, &index);
    }
    if (!ControllerHost::Ended()) {
        // Its channel stays with it: the thread may still use it. Nothing of it reaches
        // this control any more, and no new session starts until it has ended.
        Trace(1, "CKoruCtrl::Close() : the controller thread did not end in time and is left running");
        ControllerHost::CutOff();
        m_controllerCutOff = true;
        return;
    }
    ControllerHost::ReleaseThread();
}

void CKoruCtrl::OnDraw(Canvas& canvas, const CanvasRect& bounds) { PlaceholderDrawing::Draw(canvas, bounds); }
