// What koru learns from one event of the control: the event and the property values read
// inside its handler, as the cash register would read them there, and the final state read
// after Close. Filled by the event sink on the main thread and handed to the output.
#pragma once

#include <cstdint>
#include <string>

enum class KoruPhase { Open, Command, Close };

struct KoruEvent {
    enum class Kind { DisplayText, PrinterText, Error, SendDataReceived, RcvB2B, LocalMode };
    Kind kind = Kind::DisplayText;

    std::string text;              // DisplayText, PrintText or ReceivedSendData, UTF-8
    std::int32_t lastError = 0;    // OnError
    std::int32_t active = 0;       // Active, read in every handler

    // OnLocalMode: its two arguments, then the result properties.
    std::int32_t result = 0;
    std::int32_t issuerId = 0;
    std::int32_t localModeResult = 0;
    std::int32_t localModeIssuer = 0;
    std::int32_t resultAcc = 0;
    std::string cardData;
    std::string timestamp;
    std::int32_t verificationMethod = 0;
    std::string sessionNumber;
    std::string stanAuth;
    std::int32_t totalAmount = 0;
    std::int32_t backupSolution = 0;
    std::string localModeResultData;
};

// The Done line: the exit status and the state after Close.
struct KoruDone {
    int exit = 0;
    std::int32_t lastError = 0;
    std::int32_t active = 0;
    std::int32_t localMode = 0;
    std::string terminalId;
    std::string site;
    std::string termSwVersion;
};
