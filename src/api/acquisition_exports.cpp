// The C exports of snap acquisition and live images: the null checks of the
// edge, then the acquisition layer.
#include "acquisition/live.h"
#include "acquisition/snap.h"
#include "api/camera_handle.h"
#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"

using namespace orvane;

extern "C" int32_t OrvaneSnapPrepare(CameraHandle *handle) try {
    if (!hasDevice(handle)) return report(context::snapPrepare, ERR_NULL_POINTER);
    return SnapPrepare(*handle->deviceRecord, handle->runFlags);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::snapPrepare);
}

extern "C" int32_t OrvaneSnapAcquire(CameraHandle *handle) try {
    if (!hasDevice(handle)) return report(context::snapAcquire, ERR_NULL_POINTER);
    return SnapAcquire(*handle->deviceRecord, handle->runFlags, handle->snapSettings, handle->snapPixelBits);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::snapAcquire);
}

extern "C" int32_t OrvaneSnapGetImageBuffer(CameraHandle *handle, uint8_t **imageData, uint32_t *pixelBits) try {
    if (!hasDevice(handle) || imageData == nullptr || pixelBits == nullptr) {
        return report(context::snapImageBuffer, ERR_NULL_POINTER);
    }
    *pixelBits = SnapPixelBits(handle->snapPixelBits, *handle->deviceRecord->settings);
    *imageData = handle->deviceRecord->frameBuffer.get() + kSnapImagesStart;
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::snapImageBuffer);
}

extern "C" int32_t OrvaneSnapGetImgPosition(CameraHandle *handle, uint16_t *destination, uint32_t position,
                                            uint16_t counter) try {
    if (!hasDevice(handle) || destination == nullptr) return report(context::getImagePosition, ERR_NULL_POINTER);
    if (!handle->runFlags.snapValid) return report(context::getImagePosition, ERR_OUT_OF_RANGE);
    return SnapImageAt(handle->snapView(), destination, position, counter);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::getImagePosition);
}

extern "C" int32_t OrvaneLiveGetImg(CameraHandle *handle, uint16_t *image) try {
    if (!hasDevice(handle) || image == nullptr) return report(context::liveGetImage, ERR_NULL_POINTER);
    return LiveGetImage(*handle->deviceRecord, handle->runFlags, image);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::liveGetImage);
}
