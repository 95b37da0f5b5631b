// Opens a listening TCP socket on 127.0.0.1 for the simulators; port 0 lets the
// system choose, and the chosen port is read back. Plain functions, any thread.
#pragma once

namespace sim {

class TcpListener {
public:
    // Returns the listening descriptor and sets port, or -1.
    static int Listen(int& port);
    // Accepts one pending connection, close-on-exec; -1 when none.
    static int Accept(int listenFd);
};

}  // namespace sim
