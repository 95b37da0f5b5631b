// Waiting in a test for something another thread brings about: the condition is looked at
// every 5 ms until it holds or the time is up.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// True as soon as `condition` holds, false when it did not within `timeoutMs`.
inline bool Eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
