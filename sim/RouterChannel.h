// The message router's side of the TCP link: a server on 127.0.0.1 (port 0 picks a
// free one) that the cash register connects to, per transaction, exchanging messages
// behind a two-byte big-endian length. The I/O thread accepts and reads; Send writes
// from the script thread under the connection lock, which also guards every close.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "sim/Channel.h"
#include "sim/WakePipe.h"

namespace sim {

class RouterChannel : public Channel {
public:
    static constexpr std::size_t kMaxMessage = 4096;

    RouterChannel(MessageInbox& inbox, SimRecord& record, int port = 0);
    ~RouterChannel() override;

    bool Start() override;
    void Stop() override;
    bool Send(const std::string& message) override;
    bool WriteRaw(const std::string& bytes) override;
    void Disconnect() override;
    std::string Endpoint() const override { return "127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }

private:
    void IoThread();
    void CloseConnection(const char* why);
    void ParseInput();
    void DrainConnection(int conn);

    int m_port;
    int m_listen = -1;
    WakePipe m_wake;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    std::mutex m_connMutex;
    int m_conn = -1;

    std::string m_input;  // I/O thread only
};

}  // namespace sim
