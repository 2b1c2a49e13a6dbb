// Puts the frame options of snap and live into the camera's settings.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "orvane/cli/command_options.h"
#include "orvane.h"

namespace orvane::tool {

// The integration time the camera will use, in 10 ns cycles: the chosen one
// in advanced mode, else the standard 1040 cycles per counter (pixels + 16
// for a sub-array).
uint16_t effectiveIntegrationCycles(const FrameOptions &frame);

// Images the camera delivers per frame: the counters, or 1 for a sub-array.
uint16_t imagesPerFrame(const FrameOptions &frame);

// OrvaneSetCameraPar or OrvaneSetCameraParSubArray with `frames` frames,
// then OrvaneApplySettings. Failures are explained; returns the status.
int32_t applyFrameOptions(CameraHandle *handle, const FrameOptions &frame, uint32_t frames, bool virtualCamera);

// The most frames a snap of this shape may hold, as the library reports it
// (OrvaneGetFrameLimits) after the shape was applied with one frame; empty
// after a failure, which is explained.
std::optional<uint32_t> snapFrameLimit(CameraHandle *handle, const FrameOptions &frame, bool virtualCamera);

// The frame settings frames were taken with, as the camera delivers them.
struct FrameReport {
    FrameOptions frame;
    uint16_t imagesPerFrame = 1;     // counters, or FLIM gate positions
    uint16_t steps = 0;              // FLIM gate positions, 0 without FLIM
    unsigned bitsPerPixel = 8;
    uint16_t integrationCycles = 0;  // delivered
    double frameSeconds = 0;         // one frame, every gate position of a FLIM frame; 0: not known
    uint32_t maxFrames = 0;          // the most frames a snap of these settings may hold; 0: not known
};

// After the frame and timing options were applied (`timing` is the report
// of applyTimingOptions) at `bitsPerPixel` bits.
FrameReport frameReport(CameraHandle *handle, const FrameOptions &frame, const TimingOptions &timingOptions,
                        const nlohmann::json &timing, unsigned bitsPerPixel);

// The "settings" object of the JSON documents: asked and delivered
// integration time, frame shape and data width.
nlohmann::json frameDocument(const FrameReport &report);

}  // namespace orvane::tool
