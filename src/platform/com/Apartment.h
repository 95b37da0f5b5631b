// Apartments: which thread an object's calls run on. A thread that joins a single-threaded
// apartment (COINIT_APARTMENTTHREADED) owns the objects it creates; other threads reach
// them only through proxies (Marshal.h), whose calls wait in the apartment's call queue
// until the owning thread pumps. A thread in the multithreaded apartment has no queue and
// calls free-threaded objects directly. Every operation here concerns the calling thread.
#pragma once

#include "platform/com/ComTypes.h"

namespace platform {

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Joins an apartment: S_OK the first time, S_FALSE for each further call of the same
// kind (each needs its CoUninitialize), RPC_E_CHANGED_MODE when the thread already is in
// the other kind, E_INVALIDARG for a non-null `reserved`, E_OUTOFMEMORY when the call
// queue cannot be set up.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);

// Balances one successful CoInitializeEx. The last one ends a single-threaded apartment:
// callers still waiting in its queue, and every later call through a proxy, get
// RPC_E_DISCONNECTED, and the references proxies held on its objects are released here.
// A thread that ends without it ends its apartment the same way.
void CoUninitialize();

// Runs the calls waiting in the calling thread's single-threaded apartment, in the order
// they arrived. When none is waiting, waits up to `timeoutMs` (0: just one pass; INFINITE
// allowed) for the first to arrive and runs what has arrived. Returns how many calls ran;
// 0 on a thread without a single-threaded apartment. A call may pump again from inside.
DWORD PumpMessages(DWORD timeoutMs);

constexpr DWORD COWAIT_DEFAULT = 0;

// Waits until one of `count` handles is signalled (WAIT_OBJECT_0 semantics, the lowest
// index first), running the calls that arrive for the calling thread's single-threaded
// apartment meanwhile, so that a thread can wait for another thread that is calling it.
// S_OK with `*index` set; RPC_S_CALLPENDING after `timeoutMs`; E_INVALIDARG for bad
// arguments or flags other than COWAIT_DEFAULT. Without a single-threaded apartment it is
// a plain wait.
HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD timeoutMs, ULONG count, const HANDLE* handles, DWORD* index);

}  // namespace platform
