// Event objects: auto-reset and manual-reset, with waits on one or several of them. Any
// thread may set, reset or wait; a waiting thread sleeps in the kernel until an event is
// set or its time-out passes.
//
// Every event is private to its creator's handle: a name is accepted for the Win32
// signature and ignored on every system. On Windows a named kernel object is shared by
// every process of the login session, so two tills (or a till and a tool) would wake each
// other; within one process two links or two sessions must not share one either.
#pragma once

#include "platform/Types.h"

namespace platform {

// Creates an event of its own, whatever `name` says. nullptr on failure.
HANDLE CreateEventA(bool manualReset, bool initialState, const char* name);

bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);

// WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT when the time-out passed, WAIT_FAILED for a
// handle that is not waitable. An auto-reset event is reset by the wait that it releases.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// Waits until any one of `count` objects is signalled: WAIT_OBJECT_0 + index of the
// signalled object (the lowest index when several are), WAIT_TIMEOUT, or WAIT_FAILED for
// a bad argument. Only the returned object is consumed when it is auto-reset.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, DWORD milliseconds);

// Releases one reference to an event or thread handle. A thread handle closed after its
// thread ended joins it; closing it earlier detaches the thread.
bool CloseHandle(HANDLE object);

}  // namespace platform
