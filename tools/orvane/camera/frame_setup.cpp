/*
 * Translates the tool's frame options into the library's setter calls and reports the resulting
 * settings as JSON. applyFrameOptions sets the shape and then applies it; snapFrameLimit uses it
 * with one frame to learn the bound for that shape. Once the real settings are in the camera,
 * frameReport gathers the values and frameDocument only formats them. The integration time is
 * computed in one place, so what is sent and what is reported agree.
 */
#include "orvane/camera/frame_setup.h"

#include <cstdio>

#include "orvane/camera/camera_session.h"
#include "orvane/cli/terminal.h"

namespace orvane::tool {

// A chosen time counts only in advanced mode; otherwise the shape decides, with a sub-array ahead
// of the counters. Two counters give 2080 cycles, and a sub-array of 100 pixels gives 116.
uint16_t effectiveIntegrationCycles(const FrameOptions &frame) {
    if (frame.advanced && frame.integrationCycles) return *frame.integrationCycles;
    if (frame.subArrayPixels) return static_cast<uint16_t>(*frame.subArrayPixels + 16);
    return static_cast<uint16_t>(frame.counters * 1040);
}

uint16_t imagesPerFrame(const FrameOptions &frame) { return frame.subArrayPixels ? 1 : frame.counters; }

int32_t applyFrameOptions(CameraHandle *handle, const FrameOptions &frame, uint32_t frames, bool virtualCamera) {
    const uint16_t integration = effectiveIntegrationCycles(frame);
    const int32_t advancedFlag = frame.advanced ? 1 : 0;
    // The sub-array setter takes no counters, half-array or signed-data argument, so those options
    // have no effect on this path.
    const int32_t status =
        frame.subArrayPixels
            ? OrvaneSetCameraParSubArray(handle, integration, frames, frame.summedFrames,
                                         static_cast<uint32_t>(advancedFlag), *frame.subArrayPixels)
            : OrvaneSetCameraPar(handle, integration, frames, frame.summedFrames, frame.counters, advancedFlag,
                                 frame.halfArray ? 1 : 0, frame.signedData ? 1u : 0u);
    if (status != STATUS_OK) {
        showLibraryLines();
        // The hint table has no entry for this code, so the message is written here and names the
        // frame count that was refused.
        if (status == ERR_OUT_OF_RANGE) {
            std::fprintf(stderr, "orvane: the camera refused these frame parameters (%u frames)\n", frames);
        } else {
            explainFailure(status, "setting the frame parameters", virtualCamera);
        }
        return status;
    }
    const int32_t applied = OrvaneApplySettings(handle);
    if (applied != STATUS_OK) explainFailure(applied, "applying the settings", virtualCamera);
    return applied;
}

}  // namespace orvane::tool

namespace orvane::tool {

// Leaves the camera set to one frame, so the caller has to apply the options again with the real
// count before a snap.
std::optional<uint32_t> snapFrameLimit(CameraHandle *handle, const FrameOptions &frame, bool virtualCamera) {
    // The setters' bound comes from the previous accepted call: one frame of
    // the same shape first makes it the bound of this shape.
    if (applyFrameOptions(handle, frame, 1, virtualCamera) != STATUS_OK) return std::nullopt;
    uint32_t mostFrames = 0;
    double frameSeconds = 0;
    if (const int32_t status = OrvaneGetFrameLimits(handle, &mostFrames, &frameSeconds); status != STATUS_OK) {
        explainFailure(status, "asking the frame limits", virtualCamera);
        return std::nullopt;
    }
    return mostFrames;
}

FrameReport frameReport(CameraHandle *handle, const FrameOptions &frame, const TimingOptions &timingOptions,
                        const nlohmann::json &timing, unsigned bitsPerPixel) {
    FrameReport report;
    report.frame = frame;
    report.steps = timingOptions.flim ? timingOptions.flim->steps : 0;
    // With FLIM the gate positions take the place of the counters as the images of a frame.
    report.imagesPerFrame = timingOptions.flim ? report.steps : imagesPerFrame(frame);
    report.bitsPerPixel = bitsPerPixel;
    report.integrationCycles = effectiveIntegrationCycles(frame);
    uint32_t mostFrames = 0;
    double frameSeconds = 0;
    // A failure is not reported here: both values stay 0, which stands for not known.
    if (OrvaneGetFrameLimits(handle, &mostFrames, &frameSeconds) == STATUS_OK) {
        report.maxFrames = mostFrames;
        report.frameSeconds = frameSeconds;
    }
    // A FLIM frame is its scan: every position in turn.
    if (timing.contains("flim") && timing["flim"].is_object()) {
        // Replaces the single-frame time from the library. The cycles last 10 ns each, so 2000000
        // of them make 0.02 s.
        report.frameSeconds = timing["flim"]["frameCycles"].get<double>() * 10e-9;
    }
    return report;
}

// The asked integration time is null when none was chosen, while the delivered one is always
// filled in. The row count rounds up, so 100 pixels in 32 columns make 4 rows.
nlohmann::json frameDocument(const FrameReport &report) {
    const FrameOptions &frame = report.frame;
    const uint32_t pixels = frame.pixelsPerImage();
    // A sub-array takes precedence over the half array, in the same order as in applyFrameOptions.
    const char *region = frame.subArrayPixels ? "subarray" : frame.halfArray ? "half" : "full";
    return {
        {"frames", frame.frames},
        {"advanced", frame.advanced},
        {"integrationCycles",
         {{"asked", frame.integrationCycles ? nlohmann::json(*frame.integrationCycles) : nlohmann::json(nullptr)},
          {"delivered", report.integrationCycles}}},
        {"summedFrames", frame.summedFrames},
        {"counters", imagesPerFrame(frame)},
        {"steps", report.steps},
        {"imagesPerFrame", report.imagesPerFrame},
        {"region", region},
        {"pixelsPerImage", pixels},
        {"rows", (pixels + ORVANE_COLUMNS - 1) / ORVANE_COLUMNS},
        {"bitsPerPixel", report.bitsPerPixel},
        {"signedData", frame.signedData},
        {"frameSeconds", report.frameSeconds},
        {"maxFrames", report.maxFrames},
    };
}

}  // namespace orvane::tool
