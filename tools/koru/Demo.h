// koru demo: a whole purchase with no terminal at hand. It starts the terminal simulator
// on a pseudo-terminal and the host simulator on a free loopback port (both run threads of
// their own in this process), writes their koru.ini with a trace log into a fresh temporary
// folder, makes that the working folder, runs the purchase as `koru purchase` would and
// says where the log is. Called once by the main thread.
#pragma once

#include <string>

#include "ApartmentWaiter.h"
#include "Arguments.h"
#include "EventOutput.h"

// The koru.ini of the demo: the serial link on `ptyPath` as COM1, the host on
// 127.0.0.1:`hostPort`, the trace log at level 4 and the reconciliation report in `folder`.
std::string DemoSettings(const std::string& folder, const std::string& ptyPath, int hostPort);

// The exit status, as for any command.
int RunDemo(const KoruArguments& args, EventOutput& output, ApartmentWaiter& waiter);
