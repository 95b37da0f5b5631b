// Link selection: prepares the controller's CommReport and creates the terminal link the
// router switch asks for, the serial link or the router TCP link. Called once by the
// controller thread when its loop starts; it neither opens nor connects the link.
#pragma once

#include <cstdint>

#include "link/ComType.h"

// Zeroes the report, gives it a new manual-reset event and creates the link with it: a
// CCommRuts at TERMINAL/BaudRate (default 9600) when the router switch is 0, else a
// CComRouter. nullptr, with the report's event closed again, when nothing was created.
CComType* CreateComType(CommReport& report, std::int32_t traceSwitch);
