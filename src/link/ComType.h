// The terminal link as the controller sees it: the abstract link class, the report channel
// through which a link's own threads tell the controller what happened, and the report
// reasons and codes. The serial link and the router link implement it; the controller
// calls every operation on its own thread.
#pragma once

#include <cstdint>

#include "link/CommReport.h"
#include "platform/Types.h"
#include "support/ErrorCodes.h"
#include "support/LinkMessage.h"

// Report reasons (1003 is not used).
constexpr std::int32_t CR_ERROR = 1000;
constexpr std::int32_t CR_MESSAGE_SENT = 1001;
constexpr std::int32_t CR_MESSAGE_RECEIVED = 1002;
constexpr std::int32_t CR_NOT_CONNECTED = 1004;

// Codes of CR_ERROR reports and of Open: the till sees them in LastError, so each is the
// table's entry.
constexpr std::int32_t COMM_ERR_OPEN_FAILED = KORU_ERR_PORT_OPEN_FAILED;
constexpr std::int32_t COMM_ERR_NO_SUCH_PORT = KORU_ERR_PORT_MISSING;
constexpr std::int32_t COMM_ERR_NO_ANSWER = KORU_ERR_NO_ACK;
constexpr std::int32_t COMM_ERR_NAK_LIMIT = KORU_ERR_NAK_LIMIT;
constexpr std::int32_t COMM_ERR_THREAD_STOP = KORU_ERR_COMM_THREAD_STUCK;
constexpr std::int32_t ROUTER_OK = 2100;
constexpr std::int32_t ROUTER_NOT_CONNECTED = KORU_ERR_ROUTER_NOT_CONNECTED;
constexpr std::int32_t ROUTER_BYTE_TIMEOUT = KORU_ERR_ROUTER_TIMEOUT;
constexpr std::int32_t ROUTER_LENGTH_TOO_LARGE = KORU_ERR_ROUTER_LENGTH;

constexpr int ERROR_TEXT_SIZE = 256;

class CComType {
public:
    CComType();
    virtual ~CComType();

    virtual bool GetReceivedMessage(LinkMessage& message);
    virtual int Open();
    virtual void Close();
    virtual platform::DWORD CommThread();
    virtual int CommHandler();
    virtual bool SendMessage(const LinkMessage& message);
    virtual void TraceData(const char* label, std::int32_t length, const unsigned char* data, std::int32_t type);
    virtual void DebugString(const char* text, std::int32_t type);
    virtual bool Connect();
    virtual bool Disconnect();
    // Whether the frame of the link's last give-up (2009, 2017) may have reached the terminal
    // all the same; read by the controller when it takes that report.
    virtual bool GivenUpFrameMayHaveArrived() const { return false; }

    // The last error recorded by the link; "No error\n" until one is.
    char errorText[ERROR_TEXT_SIZE];
};
