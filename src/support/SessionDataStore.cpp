/*
 * Holds the shared records in one object and copies them in and out under m_lock, so a reader gets
 * a whole record and no reference into the store. Texts pass through StoreText and CopyTextOut,
 * which bound the length on the way in and out. The vendor info has no field of its own: it is a
 * window into the device attributes, so setting either changes what the other's getter returns.
 */
#include "support/SessionDataStore.h"

#include <cstring>

namespace {

// The field must have capacity + 1 bytes: a display text of 128 characters or more puts its
// terminator at index 128 of the 129-byte array. A null text is stored as an empty one.
void StoreText(char* field, std::size_t capacity, const char* text) {
    std::size_t length = 0;
    if (text != nullptr) {
        while (length < capacity && text[length] != '\0') ++length;
        std::memcpy(field, text, length);
    }
    field[length] = '\0';
    // Mapping runs on the stored copy, so the caller's text keeps its own bytes.
    SessionDataStore::MapNationalCharacters(field, length);
}

// `size` includes the terminator: with size 5 a stored "ABCDEF" comes out as "ABCD". A null or
// zero-sized buffer is left alone.
void CopyTextOut(const char* field, std::size_t capacity, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return;
    std::size_t length = 0;
    while (length < capacity && length + 1 < size && field[length] != '\0') ++length;
    std::memcpy(out, field, length);
    out[length] = '\0';
}

}  // namespace

LocalModeResult EmptyLocalModeResult() {
    LocalModeResult result{};
    result.ResultAcc = '0';
    return result;
}

SessionDataStore& SessionDataStore::Instance() {
    // Never destroyed, so a thread still running at exit finds a valid store.
    static SessionDataStore* instance = new SessionDataStore();
    return *instance;
}

void SessionDataStore::InitDataStore() { ClearDataStore(); }

void SessionDataStore::ClearDataStore() {
    platform::CriticalSectionLock lock(m_lock);
    std::memset(m_displayText, 0, sizeof m_displayText);
    std::memset(m_printText, 0, sizeof m_printText);
    // This leaves ResultAcc a zero byte, unlike EmptyLocalModeResult, which sets the character
    // '0'.
    std::memset(&m_localModeResult, 0, sizeof m_localModeResult);
}

// Code and flag are written in one hold of the lock, so the store is not left with a new code
// beside an old flag.
void SessionDataStore::SetLastErrorCode(std::int32_t code, bool outcomeUnknown) {
    platform::CriticalSectionLock lock(m_lock);
    m_lastErrorCode = code;
    m_outcomeUnknown = outcomeUnknown;
}

bool SessionDataStore::IsOutcomeUnknown() {
    platform::CriticalSectionLock lock(m_lock);
    return m_outcomeUnknown;
}

std::int32_t SessionDataStore::GetLastErrorCode() {
    platform::CriticalSectionLock lock(m_lock);
    return m_lastErrorCode;
}

void SessionDataStore::SetDisplayText(const char* text) {
    platform::CriticalSectionLock lock(m_lock);
    StoreText(m_displayText, DISPLAY_TEXT_SIZE, text);
}

void SessionDataStore::GetDisplayText(char* out, std::size_t size) {
    platform::CriticalSectionLock lock(m_lock);
    CopyTextOut(m_displayText, DISPLAY_TEXT_SIZE, out, size);
}

void SessionDataStore::SetPrintText(const char* text) {
    platform::CriticalSectionLock lock(m_lock);
    StoreText(m_printText, PRINT_TEXT_SIZE, text);
}

void SessionDataStore::GetPrintText(char* out, std::size_t size) {
    platform::CriticalSectionLock lock(m_lock);
    CopyTextOut(m_printText, PRINT_TEXT_SIZE, out, size);
}

void SessionDataStore::SetStatusResponse(const StatusResponse& response) {
    platform::CriticalSectionLock lock(m_lock);
    m_statusResponse = response;
}

StatusResponse SessionDataStore::GetStatusResponse() {
    platform::CriticalSectionLock lock(m_lock);
    return m_statusResponse;
}

void SessionDataStore::SetDeviceAttributes(const unsigned char (&attributes)[DEVICE_ATTRIBUTES_SIZE]) {
    platform::CriticalSectionLock lock(m_lock);
    std::memcpy(m_deviceAttributes, attributes, DEVICE_ATTRIBUTES_SIZE);
}

void SessionDataStore::GetDeviceAttributes(unsigned char (&attributes)[DEVICE_ATTRIBUTES_SIZE]) {
    platform::CriticalSectionLock lock(m_lock);
    std::memcpy(attributes, m_deviceAttributes, DEVICE_ATTRIBUTES_SIZE);
}

void SessionDataStore::SetVendorInfo(const unsigned char (&vendorInfo)[VENDOR_INFO_SIZE]) {
    platform::CriticalSectionLock lock(m_lock);
    // Overwrites bytes 17 to 22 of the attributes and leaves the rest; a later SetDeviceAttributes
    // replaces these six as well.
    std::memcpy(m_deviceAttributes + VENDOR_INFO_OFFSET, vendorInfo, VENDOR_INFO_SIZE);
}

void SessionDataStore::GetVendorInfo(unsigned char (&vendorInfo)[VENDOR_INFO_SIZE]) {
    platform::CriticalSectionLock lock(m_lock);
    std::memcpy(vendorInfo, m_deviceAttributes + VENDOR_INFO_OFFSET, VENDOR_INFO_SIZE);
}

void SessionDataStore::SetLocalModeResult(const LocalModeResult& result) {
    platform::CriticalSectionLock lock(m_lock);
    m_localModeResult = result;
}

LocalModeResult SessionDataStore::GetLocalModeResult() {
    platform::CriticalSectionLock lock(m_lock);
    // The returned copy is made before the lock object is destroyed, so it is taken entirely under
    // the lock.
    return m_localModeResult;
}

void SessionDataStore::SetReceivedSendData(const LinkMessage& message) {
    platform::CriticalSectionLock lock(m_lock);
    m_receivedSendData = message;
}

LinkMessage SessionDataStore::GetReceivedSendData() {
    platform::CriticalSectionLock lock(m_lock);
    return m_receivedSendData;
}

// Works in place, one byte for one, so the length stays the same: '[' (0x5B) becomes 0xC6. None of
// the results is itself a source value, so mapping a text twice changes nothing more. It takes no
// lock, which lets StoreText call it while the lock is held.
void SessionDataStore::MapNationalCharacters(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        switch (static_cast<unsigned char>(text[i])) {
            case 0x5B: text[i] = static_cast<char>(0xC6); break;
            case 0x5C: text[i] = static_cast<char>(0xD8); break;
            case 0x5D: text[i] = static_cast<char>(0xC5); break;
            case 0x7B: text[i] = static_cast<char>(0xE6); break;
            case 0x7C: text[i] = static_cast<char>(0xF8); break;
            case 0x7D: text[i] = static_cast<char>(0xE5); break;
            default: break;
        }
    }
}
