// The terminal simulator's side of the line to the cash register, at the level of
// whole application messages: a serial pseudo-terminal or the router's TCP server.
// Each channel runs one I/O thread that pushes received messages into the inbox;
// Send and WriteRaw are called by the script thread. Faults are counters armed by the
// script thread and consumed by the I/O thread, hence atomics.
#pragma once

#include <atomic>
#include <string>

#include "sim/MessageInbox.h"
#include "sim/SimRecord.h"

namespace sim {

struct LineFaults {
    std::atomic<int> wrongLrc{0};  // our next N transmissions carry a wrong LRC
    std::atomic<int> noAck{0};     // the cash register's next N frames get no answer
    std::atomic<int> nak{0};       // the cash register's next N frames get NAK
    std::atomic<int> noEot{0};     // after the next N ACKs of our frames, no EOT
    std::atomic<int> splitMs{0};   // the next message goes out in two parts, this far apart
};

class Channel {
public:
    Channel(MessageInbox& inbox, SimRecord& record) : m_inbox(inbox), m_record(record) {}
    virtual ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Delivers one message; blocks until the peer has it (serial: ACK received, at
    // most four transmissions) or it failed.
    virtual bool Send(const std::string& message) = 0;
    // Puts bytes on the line as they are (noise, broken length fields).
    virtual bool WriteRaw(const std::string& bytes) = 0;
    // Drops the connection to the cash register where that means something.
    virtual void Disconnect() {}
    // The slave path of the pseudo-terminal, or "127.0.0.1:<port>".
    virtual std::string Endpoint() const = 0;

    LineFaults& Faults() { return m_faults; }

protected:
    static bool TakeOne(std::atomic<int>& counter) {
        int v = counter.load();
        while (v > 0 && !counter.compare_exchange_weak(v, v - 1)) {
        }
        return v > 0;
    }

    MessageInbox& m_inbox;
    SimRecord& m_record;
    LineFaults m_faults;
};

}  // namespace sim
