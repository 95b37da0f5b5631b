/*
 * Keeps one process-wide, atomic count of module locks, so threads may change and read it without
 * a mutex.
 */
#include <atomic>

#include "platform/com/ClassRegistry.h"

namespace platform {
namespace {

std::atomic<LONG> g_moduleLocks{0};

}  // namespace

void LockModule() { g_moduleLocks.fetch_add(1); }

void UnlockModule() { g_moduleLocks.fetch_sub(1); }

LONG ModuleLockCount() { return g_moduleLocks.load(); }

}  // namespace platform
