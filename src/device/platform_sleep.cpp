#include "device/platform_sleep.h"

#include <chrono>
#include <thread>
#include <utility>

namespace orvane {
namespace {
std::function<void(uint32_t)> &installedSleeper() {
    static std::function<void(uint32_t)> sleeper;
    return sleeper;
}
}  // namespace

void sleepMilliseconds(uint32_t milliseconds) {
    if (const auto &sleeper = installedSleeper()) {
        sleeper(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void setSleepFunction(std::function<void(uint32_t)> sleeper) { installedSleeper() = std::move(sleeper); }

}  // namespace orvane
