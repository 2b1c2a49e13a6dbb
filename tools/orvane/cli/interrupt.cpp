#include "orvane/cli/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace orvane::tool {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
bool guardInstalled = false;
struct sigaction previousInterrupt {};
struct sigaction previousTerminate {};

// The handler reads the target while a thread of the command may be
// clearing it: the count of handlers inside tells that thread when no
// handler can still be using the handle it clears.
std::atomic<CameraHandle *> stopTarget{nullptr};
std::atomic<int> handlersUsingTarget{0};
static_assert(std::atomic<CameraHandle *>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

void askCameraToStop() {
    handlersUsingTarget.fetch_add(1);
    if (CameraHandle *handle = stopTarget.load(); handle != nullptr) {
        [[maybe_unused]] const int32_t asked = OrvaneRequestStop(handle);
    }
    handlersUsingTarget.fetch_sub(1);
}

void requestStop(int signal) {
    if (stopRequested != 0) {
        // Asked twice: go now, as the signal would have without us.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    stopRequested = 1;
    askCameraToStop();
    constexpr char message[] = "\norvane: stopping (press Ctrl-C again to quit at once)\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    // A second guard would restore the first one's handlers at its end, or
    // (if it cleared the request) lose a Ctrl-C already pressed.
    if (guardInstalled) std::abort();
    guardInstalled = true;
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a transfer in progress carries on to its end
    sigaction(SIGINT, &action, &previousInterrupt);
    sigaction(SIGTERM, &action, &previousTerminate);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
    guardInstalled = false;
}

bool interrupted() { return stopRequested != 0; }

StopTarget::StopTarget(CameraHandle *handle) {
    CameraHandle *none = nullptr;
    taken_ = stopTarget.compare_exchange_strong(none, handle);
    repeatStopRequest(handle);
}

StopTarget::~StopTarget() {
    if (!taken_) return;
    stopTarget.store(nullptr);
    while (handlersUsingTarget.load() != 0) {
        // A handler on another thread is inside OrvaneRequestStop: it returns at once.
    }
}

bool repeatStopRequest(CameraHandle *handle) {
    if (!interrupted()) return false;
    [[maybe_unused]] const int32_t asked = OrvaneRequestStop(handle);
    return true;
}

}  // namespace orvane::tool
