// What each received-message parser lets its readers see, rendered into one string per
// parser. A fuzz target parses the same bytes twice with different bytes after the received
// length; the two summaries must agree, or the parser read past the length. Each summary
// also checks that every text it hands out is terminated inside its field.
#pragma once

#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "messages/EcrDisplayTextMessage.h"
#include "messages/EcrLocalModeMessage.h"
#include "messages/EcrPrintTextMessage.h"
#include "messages/EcrReceivedSendDataMessage.h"
#include "messages/EcrResponseMessage.h"
#include "messages/EcrStatusResponseMessage.h"

namespace fuzz {

inline void AppendText(std::string& out, const char* text, std::size_t length) {
    out += text == nullptr ? std::string("<none>") : std::string(text, length);
    out += '|';
}

// The field holds its terminator.
inline void ExpectTerminated(const char* field, std::size_t size, const char* what) {
    // memchr stops at the field's size, so the check itself stays inside the field.
    Expect(std::memchr(field, '\0', size) != nullptr, what);
}

inline std::string DisplaySummary(const LinkMessage& message) {
    EcrDisplayTextMessage m(message);
    std::string out;
    // Flags become letters, upper case for true: a valid message with only the type flag set
    // starts "VdT".
    out += m.IsValid() ? 'V' : 'v';
    out += m.GetDuNoFlag() ? 'D' : 'd';
    out += m.GetTypeFlag() ? 'T' : 't';
    if (m.GetText() != nullptr) {
        Expect(m.GetText()[m.GetTextLength()] == '\0', "display text terminated");
        // Strictly less, because the terminator needs a byte of its own beside the text.
        Expect(m.GetTextLength() < sizeof message.data, "display text inside the record");
    }
    AppendText(out, m.GetText(), m.GetTextLength());
    return out;
}

inline std::string PrintSummary(const LinkMessage& message) {
    EcrPrintTextMessage m(message);
    std::string out;
    out += m.IsValid() ? 'V' : 'v';
    out += m.GetFirstMedium() ? 'F' : 'f';
    out += m.GetSecondMedium() ? 'S' : 's';
    if (m.GetText() != nullptr) {
        Expect(m.GetText()[m.GetTextLength()] == '\0', "print text terminated");
        Expect(m.GetTextLength() < sizeof message.data, "print text inside the record");
    }
    AppendText(out, m.GetText(), m.GetTextLength());
    return out;
}

inline std::string ResponseSummary(const LinkMessage& message) {
    EcrResponseMessage m(message);
    std::string out;
    out += m.IsValid() ? 'V' : 'v';
    // Has to come before the strlen below, which relies on a terminator within these 3 bytes.
    ExpectTerminated(m.GetCode(), 3, "response code terminated");
    AppendText(out, m.GetCode(), std::strlen(m.GetCode()));
    return out;
}

inline std::string LocalModeSummary(const LinkMessage& message) {
    EcrLocalModeMessage m(message);
    // Starts zeroed, so a field that CopyResult leaves alone reads the same in both parses.
    LocalModeResult result{};
    m.CopyResult(result);
    // These checks must precede the string building below, which reads each copied field up to its
    // terminator.
    ExpectTerminated(result.IssuerID, sizeof result.IssuerID, "IssuerID terminated");
    ExpectTerminated(result.CardData, sizeof result.CardData, "CardData terminated");
    ExpectTerminated(result.Timestamp, sizeof result.Timestamp, "Timestamp terminated");
    ExpectTerminated(result.StanAuth, sizeof result.StanAuth, "StanAuth terminated");
    // The views carry their own length, so they are held to the field size instead of being
    // searched for a terminator.
    Expect(m.GetCardData().size() <= LOCAL_MODE_CARD_DATA_SIZE, "card data inside its field");
    Expect(m.GetTimestamp().size() <= LOCAL_MODE_TIMESTAMP_SIZE, "timestamp inside its field");
    Expect(m.GetStanAuth().size() <= LOCAL_MODE_STAN_AUTH_SIZE, "StanAuth inside its field");
    std::string out;
    out += m.IsValid() ? 'V' : 'v';
    out += m.GetResult() ? 'R' : 'r';
    out += m.GetResultAcc();
    out += std::string(m.GetIssuerID()) + '|' + std::string(m.GetCardData()) + '|' + std::string(m.GetTimestamp()) +
           '|' + std::to_string(m.GetVerificationMethod()) + '|' + std::to_string(m.GetSessionNumber()) + '|' +
           std::string(m.GetStanAuth()) + '|' + std::to_string(m.GetFourDigitNumber()) + '|' +
           std::to_string(m.GetTotalAmount()) + '|';
    // The copied fields follow the parser's own views, so a stray read in either path makes the
    // summaries differ.
    out += std::string(result.IssuerID) + '|' + result.CardData + '|' + result.Timestamp + '|' + result.StanAuth + '|';
    out += std::to_string(result.Result) + result.ResultAcc + std::to_string(result.TotalAmount);
    return out;
}

inline std::string StatusResponseSummary(const LinkMessage& message) {
    EcrStatusResponseMessage m(message);
    const StatusResponse& status = m.GetStatusResponse();
    ExpectTerminated(status.terminalId, sizeof status.terminalId, "terminal id terminated");
    ExpectTerminated(status.site, sizeof status.site, "site terminated");
    ExpectTerminated(status.softwareVersion, sizeof status.softwareVersion, "version terminated");
    std::string out;
    out += m.IsValid() ? 'V' : 'v';
    // The raw bytes of the whole structure are compared, including those after a field's
    // terminator and any padding, so each of them has to come out the same in both parses.
    out.append(reinterpret_cast<const char*>(&status), sizeof status);
    return out;
}

inline std::string SendDataSummary(const LinkMessage& message) {
    EcrReceivedSendDataMessage m(message);
    const std::size_t dataLength = m.GetDataLength();
    const std::size_t requestLength = m.GetHostRequestLength();
    const std::size_t received = static_cast<std::size_t>(message.length);
    // The limit is the received length and not the size of the record: 10 bytes received after the
    // header allow a data length of at most 10. A length of 0 passes even when the message is
    // shorter than its header.
    Expect(dataLength == 0 || SEND_DATA_HEADER_LENGTH + dataLength <= received, "send data inside the length");
    Expect(requestLength == 0 || SEND_DATA_HOST_REQUEST_POSITION + requestLength <= received,
           "host request inside the length");
    const int timeout = m.GetHostTimeoutSeconds();
    // Three characters can express no less than "-99" and no more than "999".
    Expect(timeout >= -99 && timeout <= 999, "host time-out from three characters");
    std::string out;
    out += m.IsValid() ? 'V' : 'v';
    out += std::to_string(m.GetICode()) + (m.IsLastBlock() ? "L" : "l") + std::to_string(timeout) + '|';
    // The data is binary and may hold zero bytes, so it is appended by length and not as a
    // terminated string.
    AppendText(out, reinterpret_cast<const char*>(m.GetData()), dataLength);
    AppendText(out, reinterpret_cast<const char*>(m.GetHostRequest()), requestLength);
    return out;
}

// Parses the input with zeros and with a pattern after its length; the views must agree.
template <typename Summary>
void ParseTwice(const std::uint8_t* data, std::size_t size, Summary summary) {
    // The two records differ only after the received length: for 5 bytes of input, the bytes from
    // index 5 on are 0x00 in one and 0xA5 in the other. Input that fills the record leaves no
    // tail, and then only the checks inside the summary can fail.
    const std::string clean = summary(Received(data, size, 0x00));
    const std::string dirty = summary(Received(data, size, 0xA5));
    Expect(clean == dirty, "parser read past the received length");
}

}  // namespace fuzz
