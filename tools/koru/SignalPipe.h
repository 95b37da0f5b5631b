// Turns SIGINT and SIGTERM into a readable pipe, so that the main thread's wait on the
// apartment notices Ctrl-C and closes the session before the program ends. Installed once
// by the main thread; the handler only writes one byte (any thread may take the signal).
#pragma once

namespace SignalPipe {

// Installs the handlers and ignores SIGPIPE (a vanished reader of our output must not end
// the program with the session open). False when the pipe could not be made.
bool Install();

// The descriptor that turns readable at the first signal; -1 before Install.
int ReadDescriptor();

bool Interrupted();

}  // namespace SignalPipe
