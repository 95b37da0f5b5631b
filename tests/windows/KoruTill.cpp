// A test till, as a Windows program: creates KORU.KoruCtrl in its single-threaded
// apartment, connects an event sink, runs Open and a purchase over the link that koru.ini
// names and Close, pumping messages while it waits, and checks the events, the result
// properties and that the module may unload at the end. "early" calls IKoruCtrl through its
// function table (the header widl made from the type library); "late" uses GetIDsOfNames
// and Invoke only, as a VB or script till does. For the serial link's faults, "no-answer"
// runs a purchase against a terminal that never answers and "noise N" N purchases on a
// noisy line. "exit N" ends the process in the middle of a purchase.
// "journal" checks the journal's lock between sessions and against another holder.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "TillSupport.h"

namespace {

constexpr DWORD WAIT_MS = 20000;

// The calls a till makes, in its two ways of binding.
class Till {
public:
    virtual ~Till() = default;
    virtual LONG Open() = 0;
    virtual LONG Purchase(LONG amount) = 0;
    virtual LONG Close() = 0;
    virtual LONG Active() = 0;
    virtual std::string Version() = 0;
};

class EarlyTill final : public Till {
public:
    explicit EarlyTill(IKoruCtrl* control) : m_control(control) {}
    LONG Open() override { return Call([&](LONG* r) { return m_control->Open(r); }); }
    LONG Purchase(LONG amount) override {
        VARIANT missing;
        VariantInit(&missing);
        missing.vt = VT_ERROR;
        missing.scode = DISP_E_PARAMNOTFOUND;
        return Call([&](LONG* r) { return m_control->Purchase(amount, missing, r); });
    }
    LONG Close() override { return Call([&](LONG* r) { return m_control->Close(r); }); }
    LONG Active() override {
        LONG value = -1;
        CHECK(m_control->get_Active(&value) == S_OK);
        return value;
    }
    std::string Version() override {
        BSTR text = nullptr;
        CHECK(m_control->get_Version(&text) == S_OK);
        std::string version = Narrow(text);
        SysFreeString(text);
        return version;
    }

private:
    template <class Method>
    static LONG Call(Method method) {
        LONG retVal = -1;
        const HRESULT hr = method(&retVal);
        CHECK(hr == (retVal == 1 ? S_OK : S_FALSE));
        return retVal;
    }
    IKoruCtrl* m_control;
};

class LateTill final : public Till {
public:
    explicit LateTill(IDispatch* control) : m_control(control) {}
    LONG Open() override { return Method(L"Open", {}); }
    // The amount as a string, as VB passes a text box's value; the optional OperID left out.
    LONG Purchase(LONG amount) override {
        VARIANT text;
        VariantInit(&text);
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(std::to_wstring(amount).c_str());
        const LONG result = Method(L"Purchase", {text});
        VariantClear(&text);
        return result;
    }
    LONG Close() override { return Method(L"Close", {}); }
    LONG Active() override { return LongByName(m_control, L"Active"); }
    std::string Version() override { return TextByName(m_control, L"Version"); }

private:
    LONG Method(const wchar_t* name, std::vector<VARIANT> args) {
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        CHECK(m_control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) == S_OK);
        DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        VARIANT result;
        VariantInit(&result);
        CHECK(m_control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                                nullptr) == S_OK || result.vt == VT_I4);
        CHECK(result.vt == VT_I4);
        return result.lVal;
    }
    IDispatch* m_control;
};

}  // namespace

// An early-bound control with its event sink, opened, for the serial link's fault runs.
class SerialSession {
public:
    SerialSession() {
        CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        CHECK(CoCreateInstance(CLSID_KoruCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                               reinterpret_cast<void**>(&m_control)) == S_OK);
        recorder = std::make_unique<CEventRecorder>(m_control);
        m_cookie = AdviseEvents(m_control, recorder.get());
        LONG retVal = 0;
        CHECK(m_control->Open(&retVal) == S_OK && retVal == 1);
        CHECK(PumpUntil([&] { return recorder->localModes == 1; }, WAIT_MS));
        CHECK(recorder->Names() == "OnLocalMode");
    }
    ~SerialSession() {
        LONG retVal = 0;
        CHECK(m_control->Close(&retVal) == S_OK && retVal == 1);
        LONG active = -1;
        CHECK(m_control->get_Active(&active) == S_OK && active == 0);
        UnadviseEvents(m_control, m_cookie);
        CHECK(m_control->Release() == 0);
        CoUninitialize();
    }
    SerialSession(const SerialSession&) = delete;
    SerialSession& operator=(const SerialSession&) = delete;

    // True when the control took the purchase; its outcome comes as events.
    bool Purchase(LONG amount) {
        VARIANT missing;
        VariantInit(&missing);
        missing.vt = VT_ERROR;
        missing.scode = DISP_E_PARAMNOTFOUND;
        LONG retVal = 0;
        const HRESULT hr = m_control->Purchase(amount, missing, &retVal);
        CHECK(hr == (retVal == 1 ? S_OK : S_FALSE));
        return retVal == 1;
    }
    IDispatch* Dispatch() { return m_control; }

    std::unique_ptr<CEventRecorder> recorder;

private:
    IKoruCtrl* m_control = nullptr;
    DWORD m_cookie = 0;
};

// The terminal takes the open, then leaves every frame unanswered: the purchase's frame is
// sent four times and the till is told 2009, with the text and the failed result after it.
int SerialNoAnswer() {
    SerialSession session;
    CEventRecorder& recorder = *session.recorder;
    const std::size_t start = recorder.events.size();
    CHECK(session.Purchase(PURCHASE_AMOUNT));
    CHECK(PumpUntil([&] { return recorder.localModes == 2; }, WAIT_MS));
    std::printf("purchase events: %s\n", recorder.Names(start).c_str());
    CHECK(recorder.Names(start) == "OnError OnDisplayText OnLocalMode");
    CHECK(recorder.events[start].detail == "2009");
    CHECK(LongByName(session.Dispatch(), L"LastError") == 2009);
    CHECK(recorder.events.back().detail.rfind("Result=1 ", 0) != 0);
    std::printf("till no-answer: passed\n");
    return 0;
}

// What one purchase on the noisy line ended in, judged from the events between its call and
// the next one's: exactly one OnLocalMode, each OnError followed by the text and the result,
// and an approval only with this purchase's own amount. Empty when it holds.
std::string JudgeNoisyPurchase(const std::vector<RecordedEvent>& events, std::size_t from, std::size_t to,
                               LONG amount, std::map<std::string, int>& outcomes) {
    int localModes = 0;
    std::string error;
    for (std::size_t i = from; i < to; ++i) {
        if (events[i].name == "OnLocalMode") ++localModes;
        if (events[i].name != "OnError") continue;
        if (error.empty()) error = events[i].detail;
        if (i + 2 >= to || events[i + 1].name != "OnDisplayText" || events[i + 2].name != "OnLocalMode")
            return "OnError " + events[i].detail + " not followed by OnDisplayText and OnLocalMode";
    }
    if (localModes != 1) return std::to_string(localModes) + " OnLocalMode events";
    const std::string& result = std::find_if(events.begin() + static_cast<std::ptrdiff_t>(from),
                                             events.begin() + static_cast<std::ptrdiff_t>(to),
                                             [](const RecordedEvent& e) { return e.name == "OnLocalMode"; })
                                    ->detail;
    if (!error.empty()) {
        ++outcomes["error " + error];
        return "";
    }
    if (result.rfind("Result=1 ", 0) != 0) return "neither approved nor an error: " + result;
    const std::string total = " TotalAmount=" + std::to_string(amount) + " ";
    if (result.find(total) == std::string::npos) return "approved with another purchase's amount: " + result;
    ++outcomes["approved"];
    return "";
}

// Purchases one after the other on a line that corrupts some bytes: each must end in exactly
// one outcome that the till is told of. A result that comes late shows in the purchase
// after it; the last one is given the terminal's longest handshake wait to show one.
int SerialNoise(int count) {
    constexpr DWORD kOutcomeWaitMs = 70000;  // past the control's own 65 s time-out
    constexpr DWORD kSettleMs = 2500;
    SerialSession session;
    CEventRecorder& recorder = *session.recorder;
    std::vector<std::size_t> starts;
    std::vector<LONG> amounts;
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        const LONG amount = 1000 + i;
        const int localModes = recorder.localModes;
        const std::size_t start = recorder.events.size();
        if (!session.Purchase(amount)) {
            ++refused;
            std::printf("purchase %d refused, LastError %ld\n", i + 1, LongByName(session.Dispatch(), L"LastError"));
            continue;
        }
        starts.push_back(start);
        amounts.push_back(amount);
        if (!PumpUntil([&] { return recorder.localModes > localModes; }, kOutcomeWaitMs)) {
            std::printf("purchase %d: no OnLocalMode within %lu ms\n", i + 1, static_cast<unsigned long>(kOutcomeWaitMs));
            return 1;
        }
    }
    PumpUntil([] { return false; }, kSettleMs);
    std::map<std::string, int> outcomes;
    int violations = 0;
    for (std::size_t t = 0; t < starts.size(); ++t) {
        const std::size_t end = t + 1 < starts.size() ? starts[t + 1] : recorder.events.size();
        const std::string fault = JudgeNoisyPurchase(recorder.events, starts[t], end, amounts[t], outcomes);
        if (fault.empty()) continue;
        ++violations;
        std::printf("VIOLATION purchase of %ld: %s\n", amounts[t], fault.c_str());
    }
    std::string summary;
    for (const auto& [outcome, n] : outcomes) summary += ", " + outcome + ": " + std::to_string(n);
    std::printf("noise: %d purchases, %d refused%s, %d violations\n", count, refused, summary.c_str(), violations);
    CHECK(violations == 0);
    CHECK(refused == 0);
    std::printf("till noise: passed\n");
    return 0;
}

// Ends the process with exit() in the middle of a purchase, after `events` of its events
// (0: as soon as Purchase returned), while the control's threads are still at work: the
// module's part of the process's end must not wait for a lock one of them held.
int ExitMidPurchase(int events) {
    CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IKoruCtrl* control = nullptr;
    CHECK(CoCreateInstance(CLSID_KoruCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                           reinterpret_cast<void**>(&control)) == S_OK);
    CEventRecorder recorder(control);
    AdviseEvents(control, &recorder);
    LONG retVal = 0;
    CHECK(control->Open(&retVal) == S_OK && retVal == 1);
    CHECK(PumpUntil([&] { return recorder.localModes == 1; }, WAIT_MS));
    const std::size_t purchaseStart = recorder.events.size();
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    CHECK(control->Purchase(PURCHASE_AMOUNT, missing, &retVal) == S_OK && retVal == 1);
    CHECK(PumpUntil([&] { return recorder.events.size() >= purchaseStart + events; }, WAIT_MS));
    std::printf("till exit: leaving after %d events\n", events);
    std::fflush(stdout);
    std::exit(0);
}

// The journal's lock as another holder sees it: one byte far past the lock file's text,
// taken with LockFileEx, so the text stays readable to whoever is refused.
constexpr DWORD JOURNAL_LOCK_OFFSET_HIGH = 0x7FFFFFFF;
constexpr const char* JOURNAL_LOCK = "journal.log.lock";

bool TryJournalLock(HANDLE file) {
    OVERLAPPED at{};
    at.OffsetHigh = JOURNAL_LOCK_OFFSET_HIGH;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

std::string FileText(const char* path) {
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    char text[4096];
    DWORD got = 0;
    std::string all;
    while (ReadFile(file, text, sizeof text, &got, nullptr) && got > 0) all.append(text, got);
    CloseHandle(file);
    return all;
}

void OpenPurchaseClose(IKoruCtrl* control, CEventRecorder& recorder) {
    const int before = recorder.localModes;
    LONG retVal = 0;
    CHECK(control->Open(&retVal) == S_OK && retVal == 1);
    CHECK(PumpUntil([&] { return recorder.localModes == before + 1; }, WAIT_MS));
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    CHECK(control->Purchase(PURCHASE_AMOUNT, missing, &retVal) == S_OK && retVal == 1);
    CHECK(PumpUntil([&] { return recorder.localModes == before + 2; }, WAIT_MS));
    CHECK(recorder.events.back().detail == PURCHASE_RESULT);
    CHECK(control->Close(&retVal) == S_OK && retVal == 1);
}

// One session at a time writes the journal: from Open to Close the control holds its lock
// file, named with this process; held by another, the payment goes on and the journal gets
// nothing from this session.
int JournalLock() {
    CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IKoruCtrl* control = nullptr;
    CHECK(CoCreateInstance(CLSID_KoruCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                           reinterpret_cast<void**>(&control)) == S_OK);
    CEventRecorder recorder(control);
    const DWORD cookie = AdviseEvents(control, &recorder);
    LONG retVal = 0;
    CHECK(control->Open(&retVal) == S_OK && retVal == 1);
    CHECK(PumpUntil([&] { return recorder.localModes == 1; }, WAIT_MS));
    const HANDLE other = CreateFileA(JOURNAL_LOCK, GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(other != INVALID_HANDLE_VALUE);
    CHECK(!TryJournalLock(other));
    const std::string holder = "process " + std::to_string(GetCurrentProcessId()) + " since ";
    CHECK(FileText(JOURNAL_LOCK).rfind(holder, 0) == 0);
    CHECK(control->Close(&retVal) == S_OK && retVal == 1);
    CHECK(TryJournalLock(other));
    const std::string journal = FileText("journal.log");
    CHECK(journal.find("\"type\":\"open\"") != std::string::npos);

    const char text[] = "process 4711 since the test";
    DWORD written = 0;
    CHECK(SetEndOfFile(other) && WriteFile(other, text, sizeof text - 1, &written, nullptr));
    OpenPurchaseClose(control, recorder);
    CHECK(FileText("journal.log") == journal);
    OVERLAPPED at{};
    at.OffsetHigh = JOURNAL_LOCK_OFFSET_HIGH;
    CHECK(UnlockFileEx(other, 0, 1, 0, &at));
    CloseHandle(other);

    OpenPurchaseClose(control, recorder);
    CHECK(FileText("journal.log").find("\"method\":\"Purchase\"") != std::string::npos);
    UnadviseEvents(control, cookie);
    CHECK(control->Release() == 0);
    CoUninitialize();
    std::printf("till journal: passed\n");
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "no-answer") == 0) return SerialNoAnswer();
    if (argc > 2 && std::strcmp(argv[1], "noise") == 0) return SerialNoise(std::atoi(argv[2]));
    if (argc > 1 && std::strcmp(argv[1], "journal") == 0) return JournalLock();
    if (argc > 2 && std::strcmp(argv[1], "exit") == 0) return ExitMidPurchase(std::atoi(argv[2]));
    const bool late = argc > 1 && std::strcmp(argv[1], "late") == 0;
    CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    CLSID clsid{};
    CHECK(CLSIDFromProgID(L"KORU.KoruCtrl", &clsid) == S_OK);
    CHECK(IsEqualCLSID(clsid, CLSID_KoruCtrl));
    IKoruCtrl* control = nullptr;
    IDispatch* dispatch = nullptr;
    if (late) {
        CHECK(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&dispatch)) == S_OK);
    } else {
        CHECK(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKoruCtrl,
                               reinterpret_cast<void**>(&control)) == S_OK);
        dispatch = control;
        dispatch->AddRef();
    }
    {
        // The type information comes from the type library in the module.
        UINT count = 0;
        CHECK(dispatch->GetTypeInfoCount(&count) == S_OK && count == 1);
        ITypeInfo* info = nullptr;
        CHECK(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info) == S_OK);
        TYPEATTR* attributes = nullptr;
        CHECK(info->GetTypeAttr(&attributes) == S_OK);
        CHECK(IsEqualIID(attributes->guid, IID_IKoruCtrl));
        info->ReleaseTypeAttr(attributes);
        info->Release();
    }
    EarlyTill early(control);
    LateTill byName(dispatch);
    Till& till = late ? static_cast<Till&>(byName) : static_cast<Till&>(early);

    CHECK(till.Version() == "KORU - Version 00.01.25, Koru for Windows");
    CEventRecorder recorder(dispatch);
    const DWORD cookie = AdviseEvents(dispatch, &recorder);

    CHECK(till.Open() == 1);
    CHECK(till.Active() == 0);
    CHECK(PumpUntil([&] { return recorder.localModes == 1; }, WAIT_MS));
    CHECK(recorder.Names() == "OnLocalMode");
    CHECK(till.Active() == 1);

    const std::size_t purchaseStart = recorder.events.size();
    CHECK(till.Purchase(PURCHASE_AMOUNT) == 1);
    CHECK(PumpUntil([&] { return recorder.localModes == 2; }, WAIT_MS));
    std::printf("purchase events: %s\n", recorder.Names(purchaseStart).c_str());
    CHECK(recorder.Names(purchaseStart) == PURCHASE_EVENTS);
    CHECK(recorder.events.back().detail == PURCHASE_RESULT);
    CHECK(recorder.events[purchaseStart + 2].detail == "GODKJENT");
    CHECK(LongByName(dispatch, L"LocalModeResult") == 1);
    CHECK(LongByName(dispatch, L"TotalAmount") == PURCHASE_AMOUNT);
    CHECK(TextByName(dispatch, L"CardData") == "************1234");

    CHECK(till.Close() == 1);
    CHECK(till.Active() == 0);
    UnadviseEvents(dispatch, cookie);
    if (control != nullptr) CHECK(control->Release() == 1);
    CHECK(dispatch->Release() == 0);
    CHECK(ModuleCanUnloadNow() == S_OK);
    CoUninitialize();
    std::printf("till %s: passed\n", late ? "late" : "early");
    return 0;
}
