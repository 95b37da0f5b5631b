// A deliberately tiny cash register side for the simulator tests, written from the
// wire rules alone: serial frames with ACK/NAK/EOT on the pseudo-terminal's slave, or
// length-prefixed messages on a TCP connection. Used by one test thread at a time.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace ecrpeer {

inline int ReadByte(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    unsigned char b;
    return read(fd, &b, 1) == 1 ? b : -1;
}

inline bool Write(int fd, const std::string& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

inline std::string Frame(const std::string& body, bool wrongLrc = false) {
    std::string f = "\x10\x02";
    unsigned char lrc = 0;
    for (char c : body) {
        f += c;
        if (c == '\x10') f += c;
        lrc ^= static_cast<unsigned char>(c);
    }
    lrc ^= 0x10 ^ 0x03;
    if (wrongLrc) lrc ^= 0x01;
    f += "\x10\x03";
    f += static_cast<char>(lrc);
    return f;
}

class SerialPeer {
public:
    explicit SerialPeer(const std::string& path) {
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd >= 0) {
            termios t{};
            tcgetattr(m_fd, &t);
            cfmakeraw(&t);
            tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~SerialPeer() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    // Writes the frame and returns the terminal's answer byte (ACK, NAK) or -1.
    int WriteFrame(const std::string& body, bool wrongLrc = false, int timeoutMs = 3000) {
        Write(m_fd, Frame(body, wrongLrc));
        return ReadByte(m_fd, timeoutMs);
    }
    // A message sent as a well-behaved cash register does: frame, ACK, EOT.
    bool Send(const std::string& body) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const int answer = WriteFrame(body);
            if (answer == 0x06) return Write(m_fd, "\x04");
        }
        return false;
    }
    // Reads one frame; answers it with ACK (or NAK when `nak`), and after ACK reads EOT.
    // Returns false on time-out or a broken frame; `lrcOk` tells whether the LRC matched.
    bool ReadFrame(std::string& body, bool& lrcOk, bool nak = false, int timeoutMs = 8000) {
        body.clear();
        int b;
        do {
            b = ReadByte(m_fd, timeoutMs);
            if (b < 0) return false;
        } while (b != 0x10);
        if (ReadByte(m_fd, timeoutMs) != 0x02) return false;
        unsigned char lrc = 0;
        for (;;) {
            b = ReadByte(m_fd, timeoutMs);
            if (b < 0) return false;
            if (b == 0x10) {
                const int n = ReadByte(m_fd, timeoutMs);
                if (n == 0x03) break;
                if (n != 0x10) return false;
            }
            body += static_cast<char>(b);
            lrc ^= static_cast<unsigned char>(b);
        }
        lrc ^= 0x10 ^ 0x03;
        lrcOk = ReadByte(m_fd, timeoutMs) == lrc;
        if (!lrcOk || nak) {
            Write(m_fd, "\x15");
            return true;
        }
        Write(m_fd, "\x06");
        m_lastEot = ReadByte(m_fd, 2500) == 0x04;
        return true;
    }
    bool Receive(std::string& body) {
        bool ok = false;
        for (int i = 0; i < 4; ++i)
            if (ReadFrame(body, ok) && ok) return true;
        return false;
    }
    bool LastEot() const { return m_lastEot; }

private:
    int m_fd = -1;
    bool m_lastEot = false;
};

class RouterPeer {
public:
    explicit RouterPeer(int port) { Connect(port); }
    ~RouterPeer() { Close(); }
    bool Connect(int port) {
        Close();
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
        return m_fd >= 0;
    }
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    bool Send(const std::string& message) {
        std::string w;
        w += static_cast<char>(message.size() >> 8);
        w += static_cast<char>(message.size() & 0xFF);
        return Write(m_fd, w + message);
    }
    // One whole message, or false on time-out or end of stream.
    bool Receive(std::string& message, int timeoutMs = 8000) {
        const int hi = ReadByte(m_fd, timeoutMs);
        const int lo = hi < 0 ? -1 : ReadByte(m_fd, timeoutMs);
        if (lo < 0) return false;
        message.clear();
        for (int n = hi * 256 + lo; n > 0; --n) {
            const int b = ReadByte(m_fd, timeoutMs);
            if (b < 0) return false;
            message += static_cast<char>(b);
        }
        return true;
    }
    // True when the terminal closed the connection within the time.
    bool Closed(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        char b;
        return poll(&p, 1, timeoutMs) == 1 && read(m_fd, &b, 1) == 0;
    }

private:
    int m_fd = -1;
};

}  // namespace ecrpeer
