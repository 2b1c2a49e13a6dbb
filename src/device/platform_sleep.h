// Every protocol wait of the camera goes through sleepMilliseconds, so the
// waits can be recorded in tests instead of slept.
#pragma once

#include <cstdint>
#include <functional>

namespace orvane {

void sleepMilliseconds(uint32_t milliseconds);

// Replaces the OS sleep (tests install a recording clock); an empty function
// restores it. The shipped library never installs one.
void setSleepFunction(std::function<void(uint32_t)> sleeper);

}  // namespace orvane
