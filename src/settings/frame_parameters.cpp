// OrvaneSetCameraPar and OrvaneSetCameraParSubArray: validate the frame
// parameters and store them in the settings record. Nothing reaches the camera
// here; the run-register writer sends them at the next run start.
#include <cstdint>

#include "api/camera_handle.h"
#include "api/status.h"
#include "settings/frame_limits.h"
#include "settings/settings_record.h"

namespace orvane {
namespace {

constexpr const char *kFullArrayContext = "OrvaneSetCameraPar";
constexpr const char *kSubArrayContext = "OrvaneSetCameraParSubArray";

constexpr uint32_t kCyclesPerCounter = 1040;         // 10.4 us of readout per counter
constexpr uint32_t kSubArrayReadoutCycles = 16;      // on top of one cycle per pixel
constexpr uint32_t kFramesPerMemory = 32768;         // frames of one counter the camera memory holds
constexpr uint32_t kSubArrayMemoryBytes = 67108864;  // 64 MiB of 16-bit sub-array pixels
constexpr uint32_t kMaxSubArrayPixels = 256;

bool hasSettings(const CameraHandle *handle) {
    return handle != nullptr && handle->deviceRecord && handle->deviceRecord->settings;
}

// Share of the integration time a coarse gate is open, in percent (signed,
// truncated toward zero).
uint32_t coarseDutyCycle(const SettingsRecord &settings, int gate) {
    const int64_t open = static_cast<int64_t>(settings.coarseGateStop[gate]) - settings.coarseGateStart[gate];
    return static_cast<uint32_t>(open * 100 / static_cast<int64_t>(settings.integrationTime));
}

}  // namespace
}  // namespace orvane

using namespace orvane;

extern "C" int32_t OrvaneSetCameraPar(CameraHandle *handle, uint16_t integrationTime, uint32_t frameCount,
                                      uint16_t summedFrames, uint16_t counterCount, int32_t advancedFlag,
                                      int32_t halfArray, uint32_t signedData) {
    if (!hasSettings(handle)) return report(kFullArrayContext, ERR_NULL_POINTER);
    SettingsRecord &settings = *handle->deviceRecord->settings;
    if (integrationTime == 0 || frameCount == 0 || summedFrames == 0) return report(kFullArrayContext, ERR_OUT_OF_RANGE);

    // The bound comes from the previous accepted configuration.
    const uint32_t limit = FullArrayFrameLimit(settings, handle->runFlags,
                                               advancedFlag == 1 || summedFrames == 1 || halfArray == 1);
    if (frameCount > limit || counterCount < 1 || counterCount > 3) return report(kFullArrayContext, ERR_OUT_OF_RANGE);

    const bool advanced = handle->runFlags.advanced();
    settings.integrationTime = advanced ? integrationTime : counterCount * kCyclesPerCounter;
    settings.maxFrames = kFramesPerMemory / counterCount;
    settings.frameCount = frameCount;
    settings.summedFrames = summedFrames;
    settings.counterCount = counterCount;
    settings.signedData = signedData;
    settings.advancedFlag = advanced ? static_cast<uint32_t>(advancedFlag) : 0;
    settings.pixelCount = halfArray == 1 ? 1024 : 2048;
    for (int gate = 0; gate < kGateCount; ++gate) {
        if (handle->runFlags.gateMode[gate] == GateMode::Coarse) settings.gateDutyCycle[gate] = coarseDutyCycle(settings, gate);
    }
    return STATUS_OK;
}

extern "C" int32_t OrvaneSetCameraParSubArray(CameraHandle *handle, uint16_t integrationTime, uint32_t frameCount,
                                              uint16_t summedFrames, uint32_t advancedFlag, uint16_t pixelCount) {
    if (!hasSettings(handle)) return report(kSubArrayContext, ERR_NULL_POINTER);
    SettingsRecord &settings = *handle->deviceRecord->settings;
    if (integrationTime == 0 || frameCount == 0 || summedFrames == 0) return report(kSubArrayContext, ERR_OUT_OF_RANGE);
    if (settings.flimState != 0) return report(kSubArrayContext, ERR_INVALID_OPERATION);  // FLIM needs the full array
    if (frameCount > SubArrayFrameLimit(settings) || pixelCount < 1 || pixelCount > kMaxSubArrayPixels) {
        return report(kSubArrayContext, ERR_OUT_OF_RANGE);
    }

    settings.maxFrames = DoubledUnlessBackground(kSubArrayMemoryBytes / (2u * pixelCount), handle->runFlags,
                                                 advancedFlag == 1 || summedFrames == 1);
    const bool advanced = handle->runFlags.advanced();
    settings.pixelCount = pixelCount;
    settings.integrationTime = advanced ? integrationTime : pixelCount + kSubArrayReadoutCycles;
    settings.frameCount = frameCount;
    settings.summedFrames = summedFrames;
    settings.counterCount = 1;
    settings.signedData = 0;
    settings.advancedFlag = advanced ? advancedFlag : 0;
    if (handle->runFlags.gateMode[0] == GateMode::Coarse) settings.gateDutyCycle[0] = coarseDutyCycle(settings, 0);
    return STATUS_OK;
}
