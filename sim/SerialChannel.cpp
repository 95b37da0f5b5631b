/*
 * Runs the terminal's end of the serial protocol on one line thread, with a mutex-guarded slot
 * through which another thread hands over a message. Send queues the message, wakes the thread and
 * sleeps until the state becomes Done; the thread writes the frame and moves through WaitAck as
 * answers or deadlines arrive. In the other direction, received bytes pass through the decoder, a
 * good frame is acknowledged and held, and Deliver passes it to the inbox. One poll loop drives
 * both directions, with its timeout taken from the nearest pending deadline.
 */
#include "sim/SerialChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "sim/FdIo.h"
#include "sim/FrameCodec.h"

namespace sim {

SerialChannel::SerialChannel(MessageInbox& inbox, SimRecord& record, unsigned noiseOneIn, std::uint32_t noiseSeed)
    : Channel(inbox, record), m_noise(noiseOneIn, noiseSeed) {}

SerialChannel::~SerialChannel() { Stop(); }

bool SerialChannel::Start() {
    // The wake pipe is what gets the line thread out of poll for Send, WriteRaw and Stop.
    if (!m_wake.Valid()) return false;
    char name[128] = {0};
    termios raw{};
    // Raw mode matters because the protocol bytes 0x03 and 0x04 are otherwise the terminal's
    // interrupt and end-of-file characters, and echo would return our own bytes.
    cfmakeraw(&raw);
    if (openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        m_record.Add(SimEntry::Kind::Failure, "openpty failed");
        return false;
    }
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    // With a non-blocking master, a read that finds nothing gives EAGAIN instead of holding up the
    // deadlines.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = name;
    m_stop = false;
    m_lineDown = false;
    m_thread = std::thread(&SerialChannel::LineThread, this);
    return true;
}

// The flag is set before the wake so that the woken thread sees it, and the descriptors are closed
// after the join because the line thread polls and writes them. The joinable check lets the
// destructor call this again.
void SerialChannel::Stop() {
    m_stop = true;
    m_wake.Wake();
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_outState == OutState::Queued || m_outState == OutState::WaitAck) {
            m_outState = OutState::Done;
            m_outOk = false;
        }
    }
    m_cv.notify_all();
    FdIo::CloseFd(m_master);
    FdIo::CloseFd(m_slave);
}

bool SerialChannel::Send(const std::string& message) {
    // There is one outgoing slot, so a second caller waits here until the first has its outcome.
    std::lock_guard<std::mutex> serial(m_sendSerial);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stop || m_lineDown || m_master < 0) return false;
    m_outBody = message;
    m_outState = OutState::Queued;
    m_outOk = false;
    lock.unlock();
    m_wake.Wake();
    lock.lock();
    // Stop also ends the wait; unless the state is Done with m_outOk set, the result is false.
    m_cv.wait(lock, [this] { return m_outState == OutState::Done || m_stop; });
    const bool ok = m_outState == OutState::Done && m_outOk;
    m_outState = OutState::None;
    return ok;
}

// True means queued, not written. Calls made before the line thread gets round to them are joined
// and go out in one write.
bool SerialChannel::WriteRaw(const std::string& bytes) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop || m_master < 0) return false;
        m_rawPending += bytes;
    }
    m_wake.Wake();
    return true;
}

void SerialChannel::WriteLine(const std::string& bytes) {
    const std::string line = m_noise.Outgoing(bytes);
    // The noise generator belongs to the line thread, so its count is copied to an atomic that
    // other threads can read.
    m_noiseCount = m_noise.Corrupted();
    if (line != bytes && SpoiledPastLrc(bytes, line)) {
        ++m_unseenDamage;
        m_record.Add(SimEntry::Kind::Link, "frame spoiled with its LRC still right");
    }
    if (!FdIo::WriteAll(m_master, line))
        m_record.Add(SimEntry::Kind::Failure, "write to the line failed");
}

// The caller holds m_mutex, which guards m_outState. The earliest deadline wins: at 10000 ms, with
// EOT due by 11500 and the last byte of an open frame at 9800, the frame gap ends at 10300 and the
// result is 300. Nothing pending gives -1, an unlimited poll; a deadline already past gives 0.
int SerialChannel::NextTimeoutMs() const {
    long long next = LLONG_MAX;
    if (m_awaitingEot) next = m_eotDeadline;
    if (m_outState == OutState::WaitAck && m_ackDeadline < next) next = m_ackDeadline;
    if (m_decoder.InsideFrame() && m_lastByteMs + kFrameGapMs < next) next = m_lastByteMs + kFrameGapMs;
    if (next == LLONG_MAX) return -1;
    const long long left = next - FdIo::NowMs();
    return left < 0 ? 0 : static_cast<int>(left);
}

void SerialChannel::LineThread() {
    while (!m_stop) {
        int timeout;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            timeout = NextTimeoutMs();
        }
        pollfd p[2] = {{m_master, POLLIN, 0}, {m_wake.ReadFd(), POLLIN, 0}};
        const int r = poll(p, 2, timeout);
        // An interrupted poll is no error: the pass goes on to the deadline checks and then polls
        // again.
        if (r < 0 && errno != EINTR) {
            m_record.Add(SimEntry::Kind::Failure, "poll on the line failed");
            break;
        }
        if (m_stop) break;
        // Undrained, the pipe would stay readable and make each later poll return at once.
        if (r > 0 && p[1].revents) m_wake.Drain();
        if (r > 0 && p[0].revents) {
            unsigned char buf[256];
            const ssize_t n = read(m_master, buf, sizeof buf);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                m_record.Add(SimEntry::Kind::Failure, "read from the line failed");
                break;
            }
            // Stamped before the bytes are decoded, so the silence check below counts from this
            // read.
            if (n > 0) m_lastByteMs = FdIo::NowMs();
            if (m_noise.On() && n > 0) {
                const std::string heard = m_noise.Incoming(buf, static_cast<std::size_t>(n));
                m_noiseCount = m_noise.Corrupted();
                const std::string read(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
                if (heard != read && SpoiledPastLrc(read, heard)) {
                    ++m_unseenDamage;
                    m_record.Add(SimEntry::Kind::Link, "frame of the cash register spoiled with its LRC still right");
                }
                for (char c : heard) HandleByte(static_cast<unsigned char>(c));
            } else {
                for (ssize_t i = 0; i < n; ++i) HandleByte(buf[i]);
            }
        }
        const long long now = FdIo::NowMs();
        if (m_decoder.InsideFrame() && now >= m_lastByteMs + kFrameGapMs) {
            m_record.Add(SimEntry::Kind::Link, "frame given up after " + std::to_string(kFrameGapMs) + " ms of silence");
            m_decoder.Reset();
        }
        // A missing EOT does not lose the message: it was acknowledged already, so it is delivered
        // late.
        if (m_awaitingEot && now >= m_eotDeadline) {
            m_record.Add(SimEntry::Kind::Link, "no EOT after our ACK");
            Deliver();
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_outState == OutState::WaitAck && now >= m_ackDeadline) {
            // Transmit locks m_mutex itself and the mutex is not recursive, so it must be released
            // first.
            lock.unlock();
            m_record.Add(SimEntry::Kind::Link, "no ACK within 1100 ms");
            Transmit();
            lock.lock();
        }
        // Raw bytes ignore the state of the link and go out even while a frame is arriving or an
        // ACK is awaited.
        if (!m_rawPending.empty()) {
            const std::string raw = std::move(m_rawPending);
            m_rawPending.clear();
            lock.unlock();
            m_record.Add(SimEntry::Kind::Link, "raw bytes " + Printable(raw));
            WriteLine(raw);
            lock.lock();
        }
        // Our frame stays queued while the cash register is in the middle of a frame or still owes
        // its EOT, so the two sides do not talk over each other.
        const bool lineFree = !m_decoder.InsideFrame() && !m_awaitingEot;
        if (m_outState == OutState::Queued && lineFree) {
            m_transmissions = 0;
            lock.unlock();
            Transmit();
        }
    }
    // A line thread that ended on an error must not leave the script thread waiting.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Later calls to Send now fail at once, since nobody is left to serve them.
        m_lineDown = true;
        if (m_outState == OutState::Queued || m_outState == OutState::WaitAck) {
            m_outState = OutState::Done;
            m_outOk = false;
        }
    }
    m_cv.notify_all();
}

// Writes (or rewrites) the outgoing frame, or gives up after the fourth transmission.
void SerialChannel::Transmit() {
    std::string body;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_transmissions >= kMaxTransmissions) {
            body.clear();
        } else {
            body = m_outBody;
        }
    }
    // The count covers writes already made, so the fifth call gives up. Against a silent peer the
    // frame goes out at about 0, 1100, 2200 and 3300 ms, and Send fails at about 4400. The check
    // stands outside the lock because FinishSend takes it.
    if (m_transmissions >= kMaxTransmissions) {
        m_record.Add(SimEntry::Kind::Link, "gave up after 4 transmissions");
        FinishSend(false);
        return;
    }
    // One count is used per transmission, not per message: armed with 2, the first two attempts
    // are wrong and the third is right.
    const bool wrong = TakeOne(m_faults.wrongLrc);
    const std::string frame = wrong ? FrameCodec::EncodeWithWrongLrc(body) : FrameCodec::Encode(body);
    ++m_transmissions;
    if (m_transmissions > 1) m_record.Add(SimEntry::Kind::Link, "retransmission");
    if (wrong) m_record.Add(SimEntry::Kind::Link, "frame sent with a wrong LRC");
    // Taking the value and zeroing it in one step splits a single transmission; a retransmission
    // goes out whole. An 11-byte frame is cut into 5 and 6 bytes.
    const int split = m_faults.splitMs.exchange(0);
    if (split > 0 && frame.size() > 1) {
        const std::size_t half = frame.size() / 2;
        WriteLine(frame.substr(0, half));
        m_record.Add(SimEntry::Kind::Link, "frame split, pausing " + std::to_string(split) + " ms");
        // Waiting on the wake pipe rather than sleeping lets Stop cut the pause short; a WriteRaw
        // call ends it early too.
        FdIo::WaitReadable(m_wake.ReadFd(), -1, split);
        WriteLine(frame.substr(half));
    } else {
        WriteLine(frame);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outState = OutState::WaitAck;
    // The clock starts after the last byte is written, so a split pause does not eat into the time
    // for the ACK.
    m_ackDeadline = FdIo::NowMs() + kAckTimeoutMs;
}

void SerialChannel::FinishSend(bool ok) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outState = OutState::Done;
        m_outOk = ok;
    }
    m_cv.notify_all();
}

// Reached on EOT, on its timeout, or when a different frame arrives first. The flag is cleared
// here, so one held message is pushed once.
void SerialChannel::Deliver() {
    m_awaitingEot = false;
    m_record.Add(SimEntry::Kind::Received, m_heldBody);
    m_inbox.Push(m_heldBody);
    m_heldBody.clear();
}

void SerialChannel::HandleByte(unsigned char byte) {
    switch (m_decoder.Feed(byte)) {
    case FrameDecoder::Result::None:
        return;
    case FrameDecoder::Result::Noise: {
        char text[32];
        std::snprintf(text, sizeof text, "noise byte <%02x>", byte);
        m_record.Add(SimEntry::Kind::Link, text);
        return;
    }
    case FrameDecoder::Result::BadLrc:
        m_record.Add(SimEntry::Kind::Link, "wrong LRC from the cash register, NAK");
        WriteLine(std::string(1, static_cast<char>(NAK)));
        return;
    case FrameDecoder::Result::Frame:
        if (m_awaitingEot && m_decoder.Body() == m_heldBody) {
            // The cash register missed our ACK and sent the frame again.
            m_record.Add(SimEntry::Kind::Link, "frame repeated while EOT awaited, ACK again");
            WriteLine(std::string(1, static_cast<char>(ACK)));
            // The repeat is not pushed again; the held copy just gets a fresh 2000 ms for its EOT.
            m_eotDeadline = FdIo::NowMs() + kEotTimeoutMs;
            return;
        }
        if (m_awaitingEot) {
            // Another frame: the cash register has moved on (a new session, say) without
            // the EOT, so the wait is given up and the new frame taken as any other.
            m_record.Add(SimEntry::Kind::Link, "new frame while EOT awaited, EOT wait given up");
            Deliver();
        }
        // The faults come before the ACK and leave nothing held, so a refused or ignored message
        // reaches the inbox only if it is sent again. With both armed, no-ack is used up first.
        if (TakeOne(m_faults.noAck)) {
            m_record.Add(SimEntry::Kind::Link, "frame left unanswered (no-ack)");
            return;
        }
        if (TakeOne(m_faults.nak)) {
            m_record.Add(SimEntry::Kind::Link, "frame refused with NAK (nak)");
            WriteLine(std::string(1, static_cast<char>(NAK)));
            return;
        }
        WriteLine(std::string(1, static_cast<char>(ACK)));
        // Copied because the decoder clears its body when the next frame starts.
        m_heldBody = m_decoder.Body();
        m_awaitingEot = true;
        m_eotDeadline = FdIo::NowMs() + kEotTimeoutMs;
        return;
    case FrameDecoder::Result::Handshake:
        break;
    }
    const unsigned char h = m_decoder.HandshakeByte();
    // Read under the lock but acted on after its release, since FinishSend and Transmit below both
    // lock m_mutex.
    bool waitingAck;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        waitingAck = m_outState == OutState::WaitAck;
    }
    if (h == EOT && m_awaitingEot) {
        Deliver();
    } else if (h == ACK && waitingAck) {
        if (TakeOne(m_faults.noEot)) {
            m_record.Add(SimEntry::Kind::Link, "ACK received, EOT withheld (no-eot)");
        } else {
            WriteLine(std::string(1, static_cast<char>(EOT)));
        }
        // The ACK alone decides success, so Send returns true even when the EOT is withheld.
        FinishSend(true);
    } else if (h == NAK && waitingAck) {
        m_record.Add(SimEntry::Kind::Link, "NAK received");
        // A NAK triggers the rewrite at once instead of waiting for the ACK deadline, and counts
        // towards the same limit of four.
        Transmit();
    } else {
        char text[40];
        std::snprintf(text, sizeof text, "stray handshake byte <%02x>", h);
        m_record.Add(SimEntry::Kind::Link, text);
    }
}

}  // namespace sim
