// A TCP listener on 127.0.0.1 at a port the system picks, playing the message router or
// the acquirer host in a test. It is driven from the test's own thread: accept, read the
// bytes the component sent, write the bytes it should receive, close on cue.
#pragma once

#include <cstdint>
#include <string>

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return m_port; }

    // Takes the next connection, closing the current one; false when none came in time.
    bool Accept(int timeoutMs = 5000);
    // A connection waits to be accepted.
    bool HasPendingConnection(int timeoutMs);
    bool Send(const std::string& bytes);
    // Sends a two-byte big-endian length and the payload.
    bool SendFrame(const std::string& payload);
    // Exactly `count` bytes; false when they did not all come in time.
    bool Receive(std::string& bytes, std::size_t count, int timeoutMs = 5000);
    // A two-byte length and its payload.
    bool ReceiveFrame(std::string& payload, int timeoutMs = 5000);
    // Nothing arrives within the time, and the connection stays open.
    bool Silent(int timeoutMs);
    // The component closed its end within the time.
    bool PeerClosed(int timeoutMs = 5000);
    void CloseClient();
    // Closes the connection with a reset instead of an orderly end, as a peer that fails.
    void ResetClient();

private:
    int m_listener = -1;
    int m_client = -1;
    std::uint16_t m_port = 0;
};

// Hex text ("00 03 41") to bytes; spaces are ignored.
std::string HexBytes(const char* hex);
