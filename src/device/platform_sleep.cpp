#include "device/platform_sleep.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane {
namespace {

// The installed sleep function, read by every wait of every camera.
struct Sleeper {
    std::mutex mutex;
    std::function<void(uint32_t)> function;
};

Sleeper &installedSleeper() {
    static Sleeper sleeper;
    return sleeper;
}

std::function<void(uint32_t)> currentSleeper() {
    Sleeper &s = installedSleeper();
    const std::lock_guard lock(s.mutex);
    return s.function;
}

}  // namespace

void sleepMilliseconds(uint32_t milliseconds) {
    // Called outside the lock: one camera's wait never holds up another's.
    if (const auto sleeper = currentSleeper()) {
        sleeper(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void setSleepFunction(std::function<void(uint32_t)> sleeper) {
    Sleeper &s = installedSleeper();
    const std::lock_guard lock(s.mutex);
    s.function = std::move(sleeper);
}

}  // namespace orvane
