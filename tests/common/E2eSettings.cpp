/*
 * Joins the text of a koru.ini section by section and returns it without writing it to disk.
 */
#include "common/E2eSettings.h"

std::string E2eIni(const TempDir& folder, bool serial, const std::string& ptyPath, int routerPort, int hostPort,
                   int traceLevel) {
    std::string ini = "[KORU]\nLogFilePath=" + folder.Path() + "\nLogFilePrefix=koru\nTraceLevel=" +
                      std::to_string(traceLevel) + "\nReconcilliationReportFile=" + folder.File("reconciliation.txt") +
                      "\n";
    if (serial) {
        // COM1 is mapped to the pty and ComPort=1 selects it; routerPort goes unused here, just as
        // ptyPath does in the other branch.
        ini += "[PORTS]\nCOM1=" + ptyPath + "\n[TERMINAL]\nComPort=1\nBaudRate=9600\n[MSGROUTER]\nMsgRouterOn=0\n";
    } else {
        ini += "[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=" + std::to_string(routerPort) + "\n";
    }
    ini += "[DEVICEATTRIBUTES]\nType=E2E\nPrinterWidth=40\nDisplayWidth=20\n";
    ini += "[HOST]\nHostIpAddress=127.0.0.1\nHostPort=" + std::to_string(hostPort) + "\n";
    return ini;
}
