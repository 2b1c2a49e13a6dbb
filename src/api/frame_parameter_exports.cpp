// OrvaneSetCameraPar and OrvaneSetCameraParSubArray.
#include <cstdint>

#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "orvane.h"
#include "settings/frame_parameters.h"

using namespace orvane;

// Two entries to the frame parameters, both acting on the handle's settings record and run flags
// rather than on the whole device record. The sub-array variant takes a pixel count in place of
// the counter count, the half-array flag and the signed-data flag. Both test only the handle here
// and return the status of the settings layer.
extern "C" int32_t OrvaneSetCameraPar(CameraHandle *handle, uint16_t integrationTime, uint32_t frameCount,
                                      uint16_t summedFrames, uint16_t counterCount, int32_t advancedFlag,
                                      int32_t halfArray, uint32_t signedData) try {
    if (!hasDevice(handle)) return report(context::cameraPar, ERR_NULL_POINTER);
    return setCameraPar(*handle->deviceRecord->settings, handle->runFlags, integrationTime, frameCount, summedFrames,
                        counterCount, advancedFlag, halfArray, signedData);
} catch (const std::bad_alloc &) {
    return outOfMemory(context::cameraPar);
}

extern "C" int32_t OrvaneSetCameraParSubArray(CameraHandle *handle, uint16_t integrationTime, uint32_t frameCount,
                                              uint16_t summedFrames, uint32_t advancedFlag, uint16_t pixelCount) try {
    if (!hasDevice(handle)) return report(context::cameraParSubArray, ERR_NULL_POINTER);
    // The values go on unchecked. advancedFlag is unsigned here but signed in OrvaneSetCameraPar,
    // so the two calls do not share one argument type for it.
    return setCameraParSubArray(*handle->deviceRecord->settings, handle->runFlags, integrationTime, frameCount,
                                summedFrames, advancedFlag, pixelCount);
} catch (const std::bad_alloc &) {
    return outOfMemory(context::cameraParSubArray);
}
