// The process-wide records shared by the control (the cash register's thread) and the
// controller thread: error code, texts, status response, device attributes, the last
// local mode result and the last received send data. Every operation copies one whole
// record under the store's one lock and calls nothing else while holding it.
#pragma once

#include <cstdint>

#include "platform/CriticalSection.h"
#include "support/LinkMessage.h"

constexpr int DISPLAY_TEXT_SIZE = 128;
constexpr int PRINT_TEXT_SIZE = 2048;
constexpr int DEVICE_ATTRIBUTES_SIZE = 51;
constexpr int VENDOR_INFO_OFFSET = 17;
constexpr int VENDOR_INFO_SIZE = 6;

struct StatusResponse {
    char firstStatus;       // 0, 1: message position 1
    char secondStatus;      // 1, 1: message position 2
    char terminalId[9];     // 2, 8+1: message positions 3 to 10
    char site[7];           // 11, 6+1: message positions 11 to 16
    char softwareVersion[5];  // 18, 4+1: message positions 17 to 20
};
static_assert(sizeof(StatusResponse) == 23);

struct LocalModeResult {
    LinkMessage message;               // 0, 4100: the local mode message as received
    unsigned char Result;              // 4100, 1: 1 or 0
    char ResultAcc;                    // 4101, 1
    char IssuerID[3];                  // 4102, 2+1
    char CardData[20];                 // 4105, 19+1
    char Timestamp[15];                // 4125, 14+1
    std::int32_t VerificationMethod;   // 4140, 4
    std::int32_t SessionNumber;        // 4144, 4
    char StanAuth[13];                 // 4148, 12+1
    std::int32_t FourDigitNumber;      // 4164, 4
    std::int32_t TotalAmount;          // 4168, 4
};
static_assert(sizeof(LocalModeResult) == 4172);

// The result stored when the controller reports an error or refuses a command: all zero
// except ResultAcc, which is '0'.
LocalModeResult EmptyLocalModeResult();

class SessionDataStore {
public:
    static SessionDataStore& Instance();

    // Safe to call again: the lock is created once per process.
    void InitDataStore();
    // Clears the texts and the local mode result; the other records survive.
    void ClearDataStore();

    // `outcomeUnknown`: the error came after the terminal had the payment, so only the
    // terminal knows whether it went through. Any later code without it clears it.
    void SetLastErrorCode(std::int32_t code, bool outcomeUnknown = false);
    std::int32_t GetLastErrorCode();
    bool IsOutcomeUnknown();

    // Stores at most the first 128 (display) or 2048 (print) characters, always terminated,
    // with the national letters mapped.
    void SetDisplayText(const char* text);
    void GetDisplayText(char* out, std::size_t size);
    void SetPrintText(const char* text);
    void GetPrintText(char* out, std::size_t size);

    void SetStatusResponse(const StatusResponse& response);
    StatusResponse GetStatusResponse();

    void SetDeviceAttributes(const unsigned char (&attributes)[DEVICE_ATTRIBUTES_SIZE]);
    void GetDeviceAttributes(unsigned char (&attributes)[DEVICE_ATTRIBUTES_SIZE]);
    void SetVendorInfo(const unsigned char (&vendorInfo)[VENDOR_INFO_SIZE]);
    void GetVendorInfo(unsigned char (&vendorInfo)[VENDOR_INFO_SIZE]);

    void SetLocalModeResult(const LocalModeResult& result);
    LocalModeResult GetLocalModeResult();

    void SetReceivedSendData(const LinkMessage& message);
    LinkMessage GetReceivedSendData();

    // Replaces the characters of the Norwegian 7-bit set by their ISO 8859-1 letters.
    static void MapNationalCharacters(char* text, std::size_t length);

private:
    SessionDataStore() = default;

    platform::CriticalSection m_lock;
    std::int32_t m_lastErrorCode = 0;
    bool m_outcomeUnknown = false;
    char m_displayText[DISPLAY_TEXT_SIZE + 1] = {};
    char m_printText[PRINT_TEXT_SIZE + 1] = {};
    StatusResponse m_statusResponse{};
    unsigned char m_deviceAttributes[DEVICE_ATTRIBUTES_SIZE] = {};
    LocalModeResult m_localModeResult{};
    LinkMessage m_receivedSendData{};
};
