// A test double of the serial port for the serial link's fuzz target: linked in place of the
// platform's COM port implementation, it completes the link's overlapped reads, writes and
// comm-event waits from bytes the harness feeds, and records what the link writes and every
// event mask it sets instead of touching a device. One port is open at a time; the harness
// thread feeds and inspects it while the link's comm thread calls the port functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace fakeport {

// Bytes arrive from the terminal: they join the input queue, complete a pending read, and
// raise EV_RXCHAR, and EV_RXFLAG when the event character is among them.
void Feed(const std::uint8_t* bytes, std::size_t size);
// Returns once the link has made no port call for a little while.
void AwaitQuiet();
// What the link wrote, and every mask it set, since the port was opened.
std::string Written();
std::vector<platform::DWORD> MasksSet();
bool IsOpen();

}  // namespace fakeport
