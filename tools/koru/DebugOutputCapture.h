// Watches the control's debugger output for the one line koru shows beside an error of
// its own: the serial port's trace of the device it tried to open and the system's
// reason. The control writes that output on its own threads; the sink only copies a
// matching line under its lock, and the main thread reads the copy after the OnError that
// followed it.
#pragma once

#include <mutex>
#include <string>

class DebugOutputCapture {
public:
    // The start of the serial port's trace line for a device it could not open.
    static constexpr const char* PORT_FAILURE_MARK = "CreateFileA() cannot open ";

    // Installs the sink for as long as the object lives. One at a time.
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // The last port failure line seen (from the mark on, without the line end), or "".
    std::string PortFailure();

private:
    static void Sink(const char* text, void* context);

    std::mutex m_lock;
    std::string m_portFailure;
};
