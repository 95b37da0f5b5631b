// The settings file for the control's tests: "./koru.ini" in the test's working folder,
// pointing the router link at a test terminal on loopback, or the serial link at a
// simulator's pseudo-terminal, and the trace log into the same folder at the most
// detailed level.
#pragma once

#include <cstdint>
#include <string>

#include "common/TempDir.h"

inline std::string ControlRouterIni(std::uint16_t routerPort, const std::string& logFolder) {
    return "[KORU]\nLogFilePath=" + logFolder + "\nLogFilePrefix=koru\nTraceLevel=4\n"
           "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" + std::to_string(routerPort) + "\n"
           "[DEVICEATTRIBUTES]\nType=TEST\nPrinterWidth=40\nDisplayWidth=20\nCutterSupport=1\n"
           "IndicateEotTransaction=0\n"
           "[HOST]\nHostIpAddress=127.0.0.1\nHostPort=9\n";
}

// Writes the file into `folder`, the test's working folder.
inline void WriteControlRouterIni(const TempDir& folder, std::uint16_t routerPort) {
    folder.Write("koru.ini", ControlRouterIni(routerPort, folder.Path()));
}

// The serial link on COM1, which the PORTS section maps to `device`.
inline void WriteControlSerialIni(const TempDir& folder, const std::string& device) {
    folder.Write("koru.ini", "[KORU]\nLogFilePath=" + folder.Path() +
                                 "\nLogFilePrefix=koru\nTraceLevel=4\n"
                                 "[MSGROUTER]\nMsgRouterOn=0\n"
                                 "[TERMINAL]\nComPort=1\nBaudRate=9600\n"
                                 "[PORTS]\nCOM1=" + device + "\n"
                                 "[DEVICEATTRIBUTES]\nPrinterWidth=40\nDisplayWidth=20\n");
}
