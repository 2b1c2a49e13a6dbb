// Ctrl-C (SIGINT) and SIGTERM during a command: the first asks the command
// to stop at its next step, so that the camera is closed with OrvaneDestr
// (sensor powered down) and the files already written are kept, and asks
// the acquisition running on the open camera to end early (a snap's burst
// stops within a fraction of a second); a second ends the process at once.
#pragma once

#include "orvane.h"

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

// The open camera a stop request goes to (OrvaneRequestStop), for the
// lifetime of the object; one camera at a time (a second target while one
// is set is not taken). Its end waits until a handler that may be asking
// this handle has returned, so the handle can then be closed. A stop asked
// for before the camera opened is passed on at once.
class StopTarget {
  public:
    explicit StopTarget(CameraHandle *handle);
    ~StopTarget();
    StopTarget(const StopTarget &) = delete;
    StopTarget &operator=(const StopTarget &) = delete;

  private:
    bool taken_ = false;
};

// After an acquisition's start call (which clears the camera's request): a
// stop asked for just before it is asked again, so the acquisition ends at
// its first wait. True when a stop has been asked for.
bool repeatStopRequest(CameraHandle *handle);

}  // namespace orvane::tool
