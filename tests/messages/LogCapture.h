// Sends the trace log of one test to a day file in a fresh folder, which is also the
// working folder for the test's duration (so "./koru.ini" lands there), and reads it back.
#pragma once

#include <string>

#include "common/FakeClock.h"
#include "common/TempDir.h"
#include "support/Logger.h"

class LogCapture {
public:
    explicit LogCapture(int traceLevel = 3) : m_dir(true) {
        m_clock.SetLocal(2026, 12, 22, 9, 5, 3, 7);
        if (traceLevel > 0) Logger::Instance().Init(m_dir.Path().c_str(), "msg_", traceLevel);
    }
    ~LogCapture() {
        Logger::Instance().Shutdown();
        Logger::Instance().Init("", "", 0);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Closes the file so unflushed lines are in it; nothing traced afterwards is kept.
    std::string Text() {
        Logger::Instance().Shutdown();
        return m_dir.Read("msg_20261222.log");
    }
    const TempDir& Dir() const { return m_dir; }

private:
    FakeClock m_clock;
    TempDir m_dir;
};
