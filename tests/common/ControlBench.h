// Everything a control test needs around the control, built in the order the control
// expects: a fresh working folder with a koru.ini pointing the router link at a test
// terminal on loopback, the trace captured, and the control created by ProgID on the test
// thread, which pumps while the test waits. Torn down in reverse order.
#pragma once

#include <memory>

#include "common/ControlSession.h"
#include "common/ControlSettings.h"
#include "common/ControlTerminal.h"
#include "common/ControlTraceCapture.h"
#include "common/TempDir.h"

struct ControlBench {
    ControlBench() { WriteControlRouterIni(folder, terminal.Port()); }

    // The control is created on first use, so a test can change the settings or the
    // terminal's answers before.
    ControlSession& Session() {
        if (!session) session = std::make_unique<ControlSession>();
        return *session;
    }
    // Closes and releases the control now.
    void EndSession() { session.reset(); }

    TempDir folder{true};
    ControlTerminal terminal;
    ControlTraceCapture trace;
    std::unique_ptr<ControlSession> session;
};
