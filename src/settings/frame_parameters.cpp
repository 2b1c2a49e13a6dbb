/*
 * Checks a requested set of frame parameters and stores it in the settings record. All checks come
 * before the first store, so a refused call leaves the record as it was. An accepted call also
 * stores a new memory bound in maxFrames, and the next call is measured against that one, so the
 * order of calls matters. Outside advanced mode the requested integration time is replaced by the
 * readout time.
 */
#include "settings/frame_parameters.h"

#include "api/status.h"
#include "device/sensor_geometry.h"
#include "settings/frame_limits.h"

namespace orvane {
namespace {

constexpr uint32_t kCyclesPerCounter = 1040;         // 10.4 us of readout per counter
constexpr uint32_t kSubArrayReadoutCycles = 16;      // on top of one cycle per pixel
constexpr uint32_t kFramesPerMemory = 32768;         // frames of one counter the camera memory holds
constexpr uint32_t kSubArrayMemoryBytes = 67108864;  // 64 MiB of 16-bit sub-array pixels

// Share of the integration time a coarse gate is open, in percent (signed,
// truncated toward zero).
uint32_t coarseDutyCycle(const SettingsRecord &settings, int gate) {
    // A gate open from cycle 100 to cycle 620 of 1040 gives 520 x 100 / 1040 = 50 percent. The
    // integration time must not be 0.
    const int64_t open = static_cast<int64_t>(settings.coarseGateStop[gate]) - settings.coarseGateStart[gate];
    return static_cast<uint32_t>(open * 100 / static_cast<int64_t>(settings.integrationTime));
}

}  // namespace

int32_t setCameraPar(SettingsRecord &settings, const RunFlags &flags, uint16_t integrationTime, uint32_t frameCount,
                     uint16_t summedFrames, uint16_t counterCount, int32_t advancedFlag, int32_t halfArray,
                     uint32_t signedData) {
    if (integrationTime == 0 || frameCount == 0 || summedFrames == 0) return report(context::cameraPar, ERR_OUT_OF_RANGE);

    // The bound comes from the previous accepted configuration.
    const uint32_t limit =
        FullArrayFrameLimit(settings, flags, advancedFlag == 1 || summedFrames == 1 || halfArray == 1);
    // The counter check also protects the division by counterCount below. After a call with 3
    // counters the stored bound is 10922, so without doubling or FLIM a switch to 1 counter with
    // 20000 frames is refused until a call with fewer frames has raised the bound to 32768.
    if (frameCount > limit || counterCount < 1 || counterCount > 3) return report(context::cameraPar, ERR_OUT_OF_RANGE);

    const bool advanced = flags.advanced();
    settings.integrationTime = advanced ? integrationTime : counterCount * kCyclesPerCounter;
    settings.maxFrames = kFramesPerMemory / counterCount;
    settings.frameCount = frameCount;
    settings.summedFrames = summedFrames;
    settings.counterCount = counterCount;
    settings.signedData = signedData;
    settings.advancedFlag = advanced ? static_cast<uint32_t>(advancedFlag) : 0;
    settings.pixelCount = halfArray == 1 ? kHalfArrayPixels : kFullArrayPixels;
    // Has to follow the new integration time, which the duty cycle is a share of: a coarse gate
    // keeps its start and stop cycles while its percentage changes. Gates in other modes keep
    // their stored duty cycle.
    for (int gate = 0; gate < kGateCount; ++gate) {
        if (flags.gateMode[gate] == GateMode::Coarse) settings.gateDutyCycle[gate] = coarseDutyCycle(settings, gate);
    }
    return STATUS_OK;
}

int32_t setCameraParSubArray(SettingsRecord &settings, const RunFlags &flags, uint16_t integrationTime,
                             uint32_t frameCount, uint16_t summedFrames, uint32_t advancedFlag, uint16_t pixelCount) {
    if (integrationTime == 0 || frameCount == 0 || summedFrames == 0) {
        return report(context::cameraParSubArray, ERR_OUT_OF_RANGE);
    }
    if (settings.flimState != 0) return report(context::cameraParSubArray, ERR_INVALID_OPERATION);  // FLIM needs the full array
    // The frame count meets the bound of the previous call, not the one computed below. Refusing 0
    // pixels here keeps that computation from dividing by zero.
    if (frameCount > SubArrayFrameLimit(settings) || pixelCount < 1 || pixelCount > kMaxSubArrayPixels) {
        return report(context::cameraParSubArray, ERR_OUT_OF_RANGE);
    }

    // 256 pixels take 512 bytes per frame, which gives 131072 frames, or 262144 doubled. The value
    // is stored without the register cap, which SubArrayFrameLimit applies when the next call is
    // checked.
    settings.maxFrames = DoubledUnlessBackground(kSubArrayMemoryBytes / (2u * pixelCount), flags,
                                                 advancedFlag == 1 || summedFrames == 1);
    const bool advanced = flags.advanced();
    settings.pixelCount = pixelCount;
    // Outside advanced mode 256 pixels give 272 cycles, whatever integration time was passed.
    settings.integrationTime = advanced ? integrationTime : pixelCount + kSubArrayReadoutCycles;
    settings.frameCount = frameCount;
    settings.summedFrames = summedFrames;
    settings.counterCount = 1;
    settings.signedData = 0;
    settings.advancedFlag = advanced ? advancedFlag : 0;
    if (flags.gateMode[0] == GateMode::Coarse) settings.gateDutyCycle[0] = coarseDutyCycle(settings, 0);
    return STATUS_OK;
}

}  // namespace orvane
