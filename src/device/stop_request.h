// A request to stop the acquisition running on one camera. Another thread or
// a signal handler sets it while the camera's own thread waits inside a call;
// the waits of the acquisition look at it between slices.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvane {

// The longest slice a stoppable wait sleeps before it looks at the request
// again: a request is seen within one slice.
inline constexpr uint32_t kStopSliceMs = 50;

class StopRequest {
  public:
    // A plain store into a lock-free atomic: safe from a signal handler.
    void request() noexcept { requested_.store(true, std::memory_order_release); }
    void clear() noexcept { requested_.store(false, std::memory_order_release); }
    bool requested() const noexcept { return requested_.load(std::memory_order_acquire); }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only store into a lock-free flag");
    std::atomic<bool> requested_{false};
};

// Sleeps `milliseconds` (once, also for 0) through sleepMilliseconds in
// slices of at most kStopSliceMs, looking at the request before each. False
// when a stop was requested: the wait ended early (or never began).
bool sleepUnlessStopped(const StopRequest &stop, uint32_t milliseconds);

}  // namespace orvane
