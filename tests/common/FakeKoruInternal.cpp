/*
 * Records each event the controller raises, together with what the session store holds at that
 * moment. The Kick methods run on the raising thread: they take a snapshot, add the event's own
 * data and pass it to Record. Test threads wait on the same lock and condition variable for a kick
 * to appear. A test can also name a kick that blocks its raising thread inside Record until
 * Unhold.
 */
#include "common/FakeKoruInternal.h"

#include <chrono>

#include "support/SessionDataStore.h"

namespace {

// Reads the last error now, as the store may have changed by the time a test looks. The other
// fields start empty or zero, for the caller to fill.
FakeKick Snapshot(const char* name) {
    SessionDataStore& store = SessionDataStore::Instance();
    FakeKick kick{name, store.GetLastErrorCode(), "", 0, 0};
    return kick;
}

}  // namespace

platform::HRESULT FakeKoruInternal::QueryInterface(platform::REFIID iid, void** object) {
    if (object == nullptr) return platform::E_POINTER;
    if (iid == IID__IKoruInternal || iid == platform::IID_IUnknown) {
        *object = static_cast<_IKoruInternal*>(this);
        // The caller receives a reference of its own, as COM requires of QueryInterface.
        AddRef();
        return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
}

void FakeKoruInternal::Record(FakeKick kick) {
    std::unique_lock<std::mutex> lock(m_lock);
    // Decided before the kick is moved into the list, because its name can't be relied on
    // afterwards.
    const bool hold = !m_hold.empty() && kick.name == m_hold;
    m_kicks.push_back(std::move(kick));
    if (hold) m_held = true;
    m_changed.notify_all();
    // The kick is already recorded and the wait gives up the lock, so tests can inspect it
    // meanwhile. Only an empty m_hold ends the wait; calling Hold with another name does not.
    if (hold) m_changed.wait(lock, [this] { return m_hold.empty(); });
}

// Affects kicks recorded from now on, so call it before the event can be raised.
void FakeKoruInternal::Hold(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hold = name;
    m_held = false;
}

bool FakeKoruInternal::WaitHeld(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_held; });
}

void FakeKoruInternal::Unhold() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hold.clear();
    m_held = false;
    m_changed.notify_all();
}

platform::HRESULT FakeKoruInternal::KickOnDisplayText() {
    FakeKick kick = Snapshot("DisplayText");
    // One byte more than the text size, for the terminating zero.
    char text[DISPLAY_TEXT_SIZE + 1];
    SessionDataStore::Instance().GetDisplayText(text, sizeof text);
    kick.text = text;
    Record(kick);
    return platform::S_OK;
}

platform::HRESULT FakeKoruInternal::KickOnPrintText() {
    FakeKick kick = Snapshot("PrintText");
    std::vector<char> text(PRINT_TEXT_SIZE + 1);
    SessionDataStore::Instance().GetPrintText(text.data(), text.size());
    kick.text = text.data();
    Record(kick);
    return platform::S_OK;
}

platform::HRESULT FakeKoruInternal::KickOnLocalMode() {
    FakeKick kick = Snapshot("LocalMode");
    const LocalModeResult result = SessionDataStore::Instance().GetLocalModeResult();
    kick.result = result.Result;
    kick.resultAcc = result.ResultAcc;
    // A negative length counts as zero; cast directly, -1 would become the largest size_t.
    kick.text.assign(reinterpret_cast<const char*>(result.message.data),
                     static_cast<std::size_t>(result.message.length > 0 ? result.message.length : 0));
    Record(kick);
    return platform::S_OK;
}

platform::HRESULT FakeKoruInternal::KickOnError() {
    Record(Snapshot("Error"));
    return platform::S_OK;
}

platform::HRESULT FakeKoruInternal::KickOnSendDataReceived() {
    FakeKick kick = Snapshot("SendData");
    const LinkMessage data = SessionDataStore::Instance().GetReceivedSendData();
    kick.text.assign(reinterpret_cast<const char*>(data.data), static_cast<std::size_t>(data.length));
    Record(kick);
    return platform::S_OK;
}

// Reads the same store entry as KickOnSendDataReceived, so only the recorded name tells the two
// apart.
platform::HRESULT FakeKoruInternal::KickOnRcvB2B() {
    FakeKick kick = Snapshot("RcvB2B");
    const LinkMessage data = SessionDataStore::Instance().GetReceivedSendData();
    kick.text.assign(reinterpret_cast<const char*>(data.data), static_cast<std::size_t>(data.length));
    Record(kick);
    return platform::S_OK;
}

// Counts all kicks since the last Clear, including those WaitFor has already passed.
bool FakeKoruInternal::WaitForCount(std::size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_kicks.size() >= count; });
}

// Searches from m_consumed and moves it past the match, so earlier kicks are skipped too. With
// DisplayText, LocalMode, DisplayText recorded, waiting for LocalMode sets m_consumed to 2, and
// waiting for DisplayText then returns the third kick. A timeout leaves the position unchanged.
bool FakeKoruInternal::WaitFor(const std::string& name, FakeKick* kick, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    std::size_t found = 0;
    const bool ok = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (std::size_t i = m_consumed; i < m_kicks.size(); ++i) {
            if (m_kicks[i].name == name) {
                found = i;
                return true;
            }
        }
        return false;
    });
    if (!ok) return false;
    m_consumed = found + 1;
    if (kick != nullptr) *kick = m_kicks[found];
    return true;
}

std::size_t FakeKoruInternal::Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t count = 0;
    for (const FakeKick& kick : m_kicks) count += kick.name == name ? 1 : 0;
    return count;
}

std::vector<FakeKick> FakeKoruInternal::Kicks() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_kicks;
}

std::string FakeKoruInternal::Names() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::string names;
    for (const FakeKick& kick : m_kicks) {
        if (!names.empty()) names += ",";
        names += kick.name;
    }
    return names;
}

void FakeKoruInternal::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_kicks.clear();
    // An index into m_kicks, so it must restart with the list or new kicks would be skipped. A
    // hold stays in force.
    m_consumed = 0;
}
