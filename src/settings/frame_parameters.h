// The frame parameters of the full or half array and of a sub-array:
// validated and stored in the settings record. Nothing reaches the camera
// here; the run-register writer sends them at the next run start. A refused
// call reports under its context name and stores nothing.
#pragma once

#include <cstdint>

#include "settings/run_flags.h"
#include "settings/settings_record.h"

namespace orvane {

namespace context {
inline constexpr const char *cameraPar = "OrvaneSetCameraPar";
inline constexpr const char *cameraParSubArray = "OrvaneSetCameraParSubArray";
}  // namespace context

// Full array, or half array when halfArray is 1. The frame limit comes from
// the previous accepted call (settings.maxFrames).
int32_t setCameraPar(SettingsRecord &settings, const RunFlags &flags, uint16_t integrationTime, uint32_t frameCount,
                     uint16_t summedFrames, uint16_t counterCount, int32_t advancedFlag, int32_t halfArray,
                     uint32_t signedData);

// A sub-array of 1 to 256 pixels with one counter; refused while FLIM is on.
int32_t setCameraParSubArray(SettingsRecord &settings, const RunFlags &flags, uint16_t integrationTime,
                             uint32_t frameCount, uint16_t summedFrames, uint32_t advancedFlag, uint16_t pixelCount);

}  // namespace orvane
