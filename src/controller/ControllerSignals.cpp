/*
 * Defines the process-wide flags and event handles, initially false and null.
 */
#include "controller/ControllerSignals.h"

std::atomic<bool> darPending{false};
std::atomic<bool> stopEventLoop{false};

platform::HANDLE hKoruEventController = nullptr;
platform::HANDLE hGuiCommandEvent = nullptr;
platform::HANDLE hKoruEventControllerStopped = nullptr;
