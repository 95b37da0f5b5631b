/*
 * Forwards the platform layer's events, waits and handle closing to the Win32 calls of the same
 * names, with ToWin32 and FromWin32 converting the handles at the boundary.
 */
#include "platform/Event.h"

#include "platform/win/Win32.h"

namespace platform {

HANDLE CreateEventA(bool manualReset, bool initialState, const char*) {
    // Never named: the system shares a named event with every process of the login session.
    return FromWin32<HANDLE>(::CreateEventA(nullptr, manualReset, initialState, nullptr));
}

bool SetEvent(HANDLE event) { return ::SetEvent(ToWin32(event)) != 0; }

bool ResetEvent(HANDLE event) { return ::ResetEvent(ToWin32(event)) != 0; }

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return ::WaitForSingleObject(ToWin32(object), milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, DWORD milliseconds) {
    // Checked before the copy, since the local array has room for just MAXIMUM_WAIT_OBJECTS
    // handles.
    if (objects == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) return WAIT_FAILED;
    ::HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) handles[i] = ToWin32(objects[i]);
    // FALSE ends the wait as soon as one of the objects is signalled, not when all are.
    return ::WaitForMultipleObjects(count, handles, FALSE, milliseconds);
}

bool CloseHandle(HANDLE object) { return object != nullptr && ::CloseHandle(ToWin32(object)) != 0; }

}  // namespace platform
