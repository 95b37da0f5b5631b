// The terminal's status response ('b', exactly 21 bytes): two status bytes, the terminal
// id, the site and the software version. The controller thread reads it into the store's
// status response record; it traces a wrong length itself, with the length.
//
// Usage: `EcrStatusResponseMessage m(linkMessage);`
//        `if (m.IsValid()) store.SetStatusResponse(m.GetStatusResponse());`
#pragma once

#include "messages/EcrMessage.h"
#include "support/SessionDataStore.h"

constexpr int STATUS_RESPONSE_LENGTH = 21;

class EcrStatusResponseMessage : public EcrMessage {
public:
    explicit EcrStatusResponseMessage(const LinkMessage& received);

    unsigned char GetCommandCode() const override;
    // True only for exactly 21 bytes opened by 'b'.
    bool IsValid() const override;

    // The fields with each text terminated; all zero for an invalid message.
    const StatusResponse& GetStatusResponse() const { return m_response; }

private:
    StatusResponse m_response{};
    bool m_valid = false;
};
