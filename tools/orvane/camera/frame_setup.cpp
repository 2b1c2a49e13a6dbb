#include "orvane/camera/frame_setup.h"

#include <cstdio>

#include "orvane/camera/camera_session.h"

namespace orvane::tool {

uint16_t effectiveIntegrationCycles(const FrameOptions &frame) {
    if (frame.advanced && frame.integrationCycles) return *frame.integrationCycles;
    if (frame.subArrayPixels) return static_cast<uint16_t>(*frame.subArrayPixels + 16);
    return static_cast<uint16_t>(frame.counters * 1040);
}

uint16_t imagesPerFrame(const FrameOptions &frame) { return frame.subArrayPixels ? 1 : frame.counters; }

int32_t applyFrameOptions(CameraHandle *handle, const FrameOptions &frame, uint32_t frames, bool virtualCamera) {
    const uint16_t integration = effectiveIntegrationCycles(frame);
    const int32_t advancedFlag = frame.advanced ? 1 : 0;
    const int32_t status =
        frame.subArrayPixels
            ? OrvaneSetCameraParSubArray(handle, integration, frames, frame.summedFrames,
                                         static_cast<uint32_t>(advancedFlag), *frame.subArrayPixels)
            : OrvaneSetCameraPar(handle, integration, frames, frame.summedFrames, frame.counters, advancedFlag,
                                 frame.halfArray ? 1 : 0, frame.signedData ? 1u : 0u);
    if (status != STATUS_OK) {
        std::fflush(stdout);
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

}  // namespace orvane::tool
