// The Linux edge of the apartment's call queue: a file descriptor that is readable while
// calls wait for the calling thread's single-threaded apartment, so a cash register can
// add it to its own poll loop or GUI main loop and call PumpMessages(0) when it fires.
// Windows delivers these calls as window messages instead, so nothing there uses this.
#pragma once

namespace platform {

// The calling thread's descriptor, owned by its apartment and closed by the last
// CoUninitialize; -1 on a thread without a single-threaded apartment. Only poll it: its
// readability is cleared by pumping, not by reading it.
int GetApartmentPumpDescriptor();

}  // namespace platform
