// A loopback TCP peer that speaks the two-byte big-endian length prefix of the router and
// host protocols: it stands in for the message router or for the acquirer host. One
// connection at a time (a new one replaces the old); a thread of its own reads frames into
// a queue that the test takes from, and the test sends frames or raw bytes back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class FakeTcpPeer {
public:
    // Called on the peer's thread for every whole message; returns the frames to answer
    // with (each sent with its length prefix), or an empty list for none.
    using Responder = std::function<std::deque<std::string>(const std::string& message)>;

    FakeTcpPeer();
    ~FakeTcpPeer();
    FakeTcpPeer(const FakeTcpPeer&) = delete;
    FakeTcpPeer& operator=(const FakeTcpPeer&) = delete;

    std::uint16_t Port() const { return m_port; }

    // The oldest message not yet taken; false when none came within the time.
    bool NextMessage(std::string& message, int timeoutMs = 5000);
    // No message arrives within the time.
    bool NothingWithin(int timeoutMs);

    // Sends a framed message, or bytes as they are, on the current connection.
    bool Send(const std::string& message);
    bool SendRaw(const std::string& bytes);

    // The current connection is open / has been closed by the other side.
    bool WaitConnected(int timeoutMs = 5000);
    bool WaitClosed(int timeoutMs = 5000);
    int AcceptedCount();
    // Closes the current connection from this side.
    void Drop();
    // Ends the current connection with a reset, as a peer that fails.
    void Reset();
    // Closes the listening socket: from now on a connect is refused.
    void StopListening();

    void SetResponder(Responder responder);

private:
    void Run();
    void HandleReadable();
    bool SendLocked(const std::string& bytes);

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::uint16_t m_port = 0;

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_connection = -1;
    int m_accepted = 0;
    bool m_stop = false;
    bool m_stopListening = false;
    std::string m_buffer;
    std::deque<std::string> m_messages;
    Responder m_responder;
    std::thread m_thread;
};

// Frames a message as both protocols do: length high byte, low byte, the bytes.
std::string FakeFrame(const std::string& message);
