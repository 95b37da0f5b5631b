/*
 * Carries the control's events to a C caller. Start joins the apartment, creates the control and
 * connects this sink; HandleEvent copies an event's values into the queue, and NextEvent or
 * Dispatch pumps messages and hands entries out through Take. The work descriptor is pending while
 * the queue holds entries, so a thread waiting on it knows when to come back. NextEvent waits on
 * that descriptor, so it needs a Start that got as far as creating it.
 */
#include "capi/CapiSession.h"

#include <chrono>
#include <new>
#include <utility>

#include "control/Registration.h"
#include "platform/com/Apartment.h"
#include "platform/com/BstrText.h"
#include "platform/com/ClassRegistry.h"

using namespace platform;

namespace capi {

namespace {

// The BSTR a getter returns is owned here and freed once converted. The getter's status is
// ignored.
std::string TextProperty(IKoruCtrl* control, HRESULT (IKoruCtrl::*getter)(BSTR*)) {
    BSTR text = nullptr;
    (control->*getter)(&text);
    std::string utf8 = BstrToUtf8(text);
    SysFreeString(text);
    return utf8;
}

// A getter that writes nothing yields 0.
LONG LongProperty(IKoruCtrl* control, HRESULT (IKoruCtrl::*getter)(LONG*)) {
    LONG value = 0;
    (control->*getter)(&value);
    return value;
}

// An OnLocalMode argument: the control passes VT_I4; a 16-bit value is taken as well.
LONG Argument(const DISPPARAMS* params, UINT index) {
    // A missing argument reads as 0, just like one of an unexpected type.
    if (params == nullptr || params->rgvarg == nullptr || index >= params->cArgs) return 0;
    const VARIANT& value = params->rgvarg[index];
    switch (value.vt) {
        case VT_I4: return value.lVal;
        case VT_I2: return value.iVal;
        case VT_INT: return value.intVal;
        default: return 0;
    }
}

}  // namespace

// Undoes Start and copes with one that stopped partway, as each step checks what was reached.
// m_work is deleted after Close and the last pump, because Push uses it for any event that still
// arrives.
CapiSession::~CapiSession() {
    if (m_control != nullptr) {
        LONG closed = 0;
        if (LongProperty(m_control, &IKoruCtrl::get_Active) == 1) m_control->Close(&closed);
        if (m_advised) Unadvise(m_control);
        m_control->Release();
    }
    // Runs what the last release left queued before the apartment ends.
    if (m_joined) PumpMessages(0);
    delete m_work;
    if (m_joined) CoUninitialize();
}

// A failure leaves the finished steps in place: m_joined, m_advised and m_control tell the
// destructor what to undo.
koru_status CapiSession::Start() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return KORU_CREATE_FAILED;
    m_joined = true;
    m_work = new (std::nothrow) WorkDescriptor();
    if (m_work == nullptr) return KORU_NO_MEMORY;
    if (!m_work->Valid()) return KORU_CREATE_FAILED;
    CLSID clsid{};
    // The chain runs in order and stops at the first failure: registration precedes the ProgID
    // lookup, whose clsid the creation needs.
    if (FAILED(DllRegisterServer()) || FAILED(CLSIDFromProgID(OLESTR("KORU.KoruCtrl"), &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                                reinterpret_cast<void**>(&m_control)))) {
        // The destructor takes a non-null pointer for a live control.
        m_control = nullptr;
        return KORU_CREATE_FAILED;
    }
    if (FAILED(Advise(m_control))) return KORU_CREATE_FAILED;
    m_advised = true;
    return KORU_OK;
}

HRESULT CapiSession::HandleEvent(DISPID member, DISPPARAMS* params) {
    QueuedEvent event;
    switch (member) {
        case DISPID_ONDISPLAYTEXT:
            event.kind = KORU_EVENT_DISPLAY_TEXT;
            event.text = TextProperty(m_control, &IKoruCtrl::get_DisplayText);
            break;
        case DISPID_ONPRINTERTEXT:
            event.kind = KORU_EVENT_PRINTER_TEXT;
            event.text = TextProperty(m_control, &IKoruCtrl::get_PrintText);
            break;
        case DISPID_ONERROR:
            event.kind = KORU_EVENT_ERROR;
            break;
        case DISPID_ONSENDDATARECEIVED:
        case DISPID_ONRCVB2B:
            // Both events share one text property, so the kind alone tells them apart.
            event.kind = member == DISPID_ONRCVB2B ? KORU_EVENT_RCV_B2B : KORU_EVENT_SEND_DATA_RECEIVED;
            event.text = TextProperty(m_control, &IKoruCtrl::get_ReceivedSendData);
            break;
        case DISPID_ONLOCALMODE: {
            event.kind = KORU_EVENT_LOCAL_MODE;
            // Makes Take hand out a result pointer; for the other kinds it is null.
            event.hasResult = true;
            // Dispatch arguments stand last first: rgvarg[0] is IssuerID, rgvarg[1] Result.
            event.numbers.local_mode_issuer = Argument(params, 0);
            event.numbers.local_mode_result = Argument(params, 1);
            // ResultAcc is a SHORT, so LongProperty cannot read it.
            SHORT resultAcc = 0;
            m_control->get_ResultAcc(&resultAcc);
            event.numbers.result_acc = resultAcc;
            event.numbers.verification_method = LongProperty(m_control, &IKoruCtrl::get_VerificationMethod);
            event.numbers.total_amount = LongProperty(m_control, &IKoruCtrl::get_TotalAmount);
            event.numbers.backup_solution = LongProperty(m_control, &IKoruCtrl::get_BackupSolution);
            event.cardData = TextProperty(m_control, &IKoruCtrl::get_CardData);
            event.timestamp = TextProperty(m_control, &IKoruCtrl::get_Timestamp);
            event.sessionNumber = TextProperty(m_control, &IKoruCtrl::get_SessionNumber);
            event.stanAuth = TextProperty(m_control, &IKoruCtrl::get_StanAuth);
            event.localModeResultData = TextProperty(m_control, &IKoruCtrl::get_LocalModeResultData);
            break;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
    event.lastError = LongProperty(m_control, &IKoruCtrl::get_LastError);
    event.active = LongProperty(m_control, &IKoruCtrl::get_Active);
    Push(std::move(event));
    return S_OK;
}

void CapiSession::Push(QueuedEvent event) {
    m_queue.push_back(std::move(event));
    m_work->SetPending(true);
}

// The queue must not be empty; both callers check first. Overwriting m_current ends the life of
// the texts handed out before, so a caller must copy what it wants to keep beyond the next Take.
void CapiSession::Take(koru_event* event) {
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    if (m_queue.empty()) m_work->SetPending(false);
    // Copies the whole structure, so it has to precede the text pointers set below or it would
    // wipe them.
    m_currentResult = m_current.numbers;
    m_currentResult.card_data = m_current.cardData.c_str();
    m_currentResult.timestamp = m_current.timestamp.c_str();
    m_currentResult.session_number = m_current.sessionNumber.c_str();
    m_currentResult.stan_auth = m_current.stanAuth.c_str();
    m_currentResult.local_mode_result_data = m_current.localModeResultData.c_str();
    event->kind = m_current.kind;
    event->text = m_current.text.c_str();
    event->last_error = m_current.lastError;
    event->active = m_current.active;
    event->result = m_current.hasResult ? &m_currentResult : nullptr;
}

// A negative timeoutMs waits without limit; 0 pumps once, checks the queue and returns
// KORU_TIMEOUT without waiting.
koru_status CapiSession::NextEvent(koru_event* event, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // Events join the queue during this pump, so it comes before the check. Each wait loops
        // back here, since waking up does not prove that an event was queued.
        PumpMessages(0);
        if (!m_queue.empty()) {
            Take(event);
            return KORU_OK;
        }
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            // The cast drops fractions: 0.6 ms left becomes 0 and ends the call.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return KORU_TIMEOUT;
            wait = static_cast<DWORD>(left);
        }
        m_work->Wait(wait);
    }
}

koru_status CapiSession::Dispatch() {
    PumpMessages(0);
    // Without a callback the events stay queued for NextEvent or a later Dispatch.
    if (m_callback == nullptr) return KORU_OK;
    // The queue is tested anew on each pass, so events queued while the callback runs are
    // delivered in this same call.
    while (!m_queue.empty()) {
        koru_event event{};
        Take(&event);
        m_inCallback = true;
        m_callback(m_handle, &event, m_user);
        m_inCallback = false;
    }
    return KORU_OK;
}

void CapiSession::SetCallback(koru_event_callback callback, void* user, koru_t* handle) {
    m_callback = callback;
    m_user = user;
    m_handle = handle;
}

}  // namespace capi
