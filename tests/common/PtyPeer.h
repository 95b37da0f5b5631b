// The terminal's end of a serial line for tests: the master side of a pseudo-terminal pair,
// whose slave the code under test opens as its COM port. The test thread drives it as a
// script: send bytes, wait for bytes or frames with a time-out, check for silence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// "10 02 41" -> {0x10, 0x02, 0x41}.
Bytes HexBytes(const std::string& hex);
std::string BytesHex(const Bytes& bytes);

class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // False when the machine gives no pseudo-terminal; tests then skip.
    bool Ok() const { return m_master >= 0; }
    const std::string& SlavePath() const { return m_slavePath; }
    // The test keeps the slave open too, so the master never sees a hang-up between opens.
    int SlaveFd() const { return m_slave; }
    int MasterFd() const { return m_master; }

    void Send(const Bytes& bytes);
    // Collects bytes until `count` came or the time-out passed; returns what came.
    Bytes Read(std::size_t count, int timeoutMs);
    // One byte, or -1 when none came in time.
    int ReadByte(int timeoutMs);
    // The next frame DLE STX ... DLE ETX LRC, skipping nothing: false (and the bytes seen in
    // `frame`) when the stream does not start with one or it is incomplete in time.
    bool ReadFrame(Bytes& frame, int timeoutMs);
    // True when nothing arrives for the whole period.
    bool Quiet(int periodMs);
    // Hangs up the line: closes the master and the test's slave.
    void HangUp();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};
