// Puts the gate, FLIM, dead-time, background and trigger/sync options of a
// snap into the camera, after the frame parameters, and says what the camera
// delivers for them.
#pragma once

#include <cstdint>

#include "orvane/cli/command_options.h"
#include "orvane.h"

namespace orvane::tool {

// Images the snap delivers per frame: the FLIM steps, the counters, or 1 for a sub-array.
uint16_t snapImagesPerFrame(const SnapOptions &options);

// Sets each chosen option (after the frame parameters; they reach the camera
// with the next settings applied) and prints one line for it. Failures are
// explained; returns the status.
int32_t applyTimingOptions(CameraHandle *handle, const SnapOptions &options);

}  // namespace orvane::tool
