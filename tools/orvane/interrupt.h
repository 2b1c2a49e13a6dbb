// Ctrl-C (SIGINT) and SIGTERM during a command: the first asks the command
// to stop at its next step, so that the camera is closed with OrvaneDestr
// (sensor powered down) and the files already written are kept; a second
// ends the process at once.
#pragma once

namespace orvane::tool {

inline constexpr int exitInterrupted = 130;  // 128 + SIGINT, as shells report it

// Installs the handlers for its lifetime. The process has one stop request
// from start to exit: main installs the one guard before a command runs, and
// a request made at any point of the command (while the camera opens, say)
// is still there when the command next looks. A second guard is refused.
class InterruptGuard {
  public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;
};

// True once a stop was asked for.
bool interrupted();

}  // namespace orvane::tool
