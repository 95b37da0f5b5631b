// Base class of the application messages exchanged with the terminal. The controller
// thread creates one message per handling step, builds or parses it, and deletes it
// through this base before the step ends.
//
// Usage: `LinkMessage out{}; message->GetByteArray(out);` then hand `out` to the link;
// for a received message construct the class from the LinkMessage and ask IsValid().
#pragma once

#include "support/LinkMessage.h"

class EcrMessage {
public:
    EcrMessage() = default;
    EcrMessage(const EcrMessage&) = delete;
    EcrMessage& operator=(const EcrMessage&) = delete;

    // Builds the message bytes into `out` from position 0, setting out.length. The base
    // builds nothing and leaves `out` untouched.
    virtual void GetByteArray(LinkMessage& out) const;
    virtual unsigned char GetCommandCode() const;
    virtual bool IsValid() const;
    virtual ~EcrMessage();

protected:
    // The received length when it can describe bytes inside the record, else -1. The length
    // comes from outside (or from a damaged record), so a parser checks it before reading.
    static int ReceivedLength(const LinkMessage& message);
};
