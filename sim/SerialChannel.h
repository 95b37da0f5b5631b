// The terminal's serial line on the master side of a pseudo-terminal: the cash
// register opens the slave path. The line thread owns the master descriptor: it
// assembles frames, answers ACK or NAK, waits 2000 ms at most for EOT, and sends our
// frames with up to three retransmissions after NAK or 1100 ms of silence. The script
// thread hands it one message at a time through Send and waits for the outcome.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sim/Channel.h"
#include "sim/FrameDecoder.h"
#include "sim/LineNoise.h"
#include "sim/WakePipe.h"

namespace sim {

class SerialChannel : public Channel {
public:
    static constexpr int kAckTimeoutMs = 1100;
    static constexpr int kEotTimeoutMs = 2000;
    static constexpr int kMaxTransmissions = 4;
    // Silence inside a frame after which the frame is given up: a frame whose end the line
    // lost would otherwise hold the receiver, and every frame of ours behind it, for ever.
    static constexpr int kFrameGapMs = 500;

    // noiseOneIn: one byte in that many is corrupted on the line (see LineNoise); 0 for none.
    SerialChannel(MessageInbox& inbox, SimRecord& record, unsigned noiseOneIn = 0, std::uint32_t noiseSeed = 1);
    ~SerialChannel() override;

    bool Start() override;
    void Stop() override;
    bool Send(const std::string& message) override;
    bool WriteRaw(const std::string& bytes) override;
    std::string Endpoint() const override { return m_slavePath; }
    // Bytes corrupted by the line noise so far.
    std::size_t NoiseCount() const { return m_noiseCount.load(); }
    // Frames the noise spoiled, either way, so that their LRC still matches: the receiver
    // takes another message for the one sent, and no link can tell. A frame of the cash
    // register is judged by the read it came in (its whole frame, as it writes one at once).
    std::size_t UnseenDamageCount() const { return m_unseenDamage.load(); }

private:
    enum class OutState { None, Queued, WaitAck, Done };

    void LineThread();
    void HandleByte(unsigned char byte);
    void Transmit();
    void FinishSend(bool ok);
    void Deliver();
    void WriteLine(const std::string& bytes);
    int NextTimeoutMs() const;

    int m_master = -1;
    int m_slave = -1;  // kept open so the master never sees a hang-up while no one else has it open
    std::string m_slavePath;
    WakePipe m_wake;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    // Outgoing message handed from the script thread, guarded by m_mutex.
    std::mutex m_sendSerial;  // one Send at a time
    std::mutex m_mutex;
    std::condition_variable m_cv;
    OutState m_outState = OutState::None;
    std::string m_outBody;
    bool m_outOk = false;
    bool m_lineDown = false;
    std::string m_rawPending;

    // Line thread only.
    LineNoise m_noise;
    std::atomic<std::size_t> m_noiseCount{0};
    std::atomic<std::size_t> m_unseenDamage{0};
    FrameDecoder m_decoder;
    long long m_lastByteMs = 0;  // when the line last brought a byte
    int m_transmissions = 0;
    long long m_ackDeadline = 0;
    bool m_awaitingEot = false;
    std::string m_heldBody;
    long long m_eotDeadline = 0;
};

}  // namespace sim
