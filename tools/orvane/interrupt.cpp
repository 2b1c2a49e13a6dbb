#include "interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace orvane::tool {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
bool guardInstalled = false;
struct sigaction previousInterrupt {};
struct sigaction previousTerminate {};

void requestStop(int signal) {
    if (stopRequested != 0) {
        // Asked twice: go now, as the signal would have without us.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    stopRequested = 1;
    constexpr char message[] =
        "\norvane: stopping after the current camera call (press Ctrl-C again to quit at once)\n";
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

}  // namespace orvane::tool
