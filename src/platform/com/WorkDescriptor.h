// One descriptor for an embedding program's own poll loop: readable while the calling
// thread's single-threaded apartment has calls waiting, or while its owner has marked work
// of its own as pending. Built on the pump descriptor, so Linux only. The apartment's
// thread creates it, marks it and waits on it; others may only poll it.
#pragma once

#include "platform/Types.h"

namespace platform {

class WorkDescriptor {
public:
    // Watches the calling thread's pump descriptor; not Valid() on a thread without a
    // single-threaded apartment or when the kernel refuses the descriptors.
    WorkDescriptor();
    ~WorkDescriptor();
    WorkDescriptor(const WorkDescriptor&) = delete;
    WorkDescriptor& operator=(const WorkDescriptor&) = delete;

    bool Valid() const { return m_poll >= 0 && m_pending >= 0; }
    int Descriptor() const { return m_poll; }

    // Keeps the descriptor readable until it is cleared again.
    void SetPending(bool pending);

    // Sleeps until the descriptor is readable or `timeoutMs` passed (INFINITE allowed);
    // true when it is readable.
    bool Wait(DWORD timeoutMs) const;

private:
    int m_poll = -1;
    int m_pending = -1;
    bool m_marked = false;
};

}  // namespace platform
