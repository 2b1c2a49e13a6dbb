// Puts the gate, FLIM, dead-time, background and trigger/sync options of a
// snap or a stream into the camera, after the frame parameters, and says what
// the camera delivers for them.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "orvane/cli/command_options.h"
#include "orvane.h"

namespace orvane::tool {

// Images the snap delivers per frame: the FLIM steps, the counters, or 1 for a sub-array.
uint16_t snapImagesPerFrame(const SnapOptions &options);
// The same for any frames taken with these frame and timing options.
uint16_t framesImages(const FrameOptions &frame, const TimingOptions &timing);

// Sets each chosen option (after the frame parameters; they reach the camera
// with the next settings applied), prints one line for it when `printNotes`
// and records in `report` what was asked and what the camera delivers (the
// "timing" object of the JSON documents: every key, null for an option not
// given). Failures are explained; returns the status.
int32_t applyTimingOptions(CameraHandle *handle, const TimingOptions &timing, const FrameOptions &frame,
                           bool virtualCamera, bool printNotes, nlohmann::json &report);
// A snap's: notes unless it prints a JSON document.
int32_t applyTimingOptions(CameraHandle *handle, const SnapOptions &options);

}  // namespace orvane::tool
