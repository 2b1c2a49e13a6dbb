// The C exports of snap acquisition and live images: the null checks of the
// edge, then the acquisition layer.
#include "acquisition/live.h"
#include "acquisition/snap.h"
#include "api/camera_handle.h"
#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "device/endpoints.h"
#include "settings/settings_record.h"

using namespace orvane;

namespace {
constexpr const char *kSnapGeometry = "OrvaneSnapGetGeometry";
constexpr const char *kFrameLimits = "OrvaneGetFrameLimits";
}  // namespace

// First half of a snap: it sets runFlags.snapPrepared, without which OrvaneSnapAcquire is refused.
extern "C" int32_t OrvaneSnapPrepare(CameraHandle *handle) try {
    if (!hasDevice(handle)) return report(context::snapPrepare, ERR_NULL_POINTER);
    return SnapPrepare(*handle->deviceRecord, handle->runFlags);
} catch (const std::bad_alloc &) {
    // An exception must not cross the C boundary, so running out of memory becomes a status code.
    return orvane::outOfMemory(orvane::context::snapPrepare);
}

extern "C" int32_t OrvaneSnapAcquire(CameraHandle *handle) try {
    if (!hasDevice(handle)) return report(context::snapAcquire, ERR_NULL_POINTER);
    const int32_t status =
        SnapAcquire(*handle->deviceRecord, handle->runFlags, handle->snapSettings, handle->snapPixelBits);
    // Copied on success alone, together with the settings and width SnapAcquire records, because
    // OrvaneSetBackgroundSubtraction can change the live flag while this snap is still in the
    // buffer.
    if (status == STATUS_OK) handle->snapBackgroundSubtraction = handle->runFlags.backgroundSubtraction;
    return status;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::snapAcquire);
}

// Hands out a pointer into the handle's own frame buffer, one byte in to skip the width byte.
// Nothing is copied, so the next snap overwrites what the caller sees.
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

// Position counts images, not frames, and the counter is added on top. With 4 counters, the first
// counter of the second frame is position 5, counter 1: index (5 - 1) + (1 - 1) = 4.
extern "C" int32_t OrvaneSnapGetImgPosition(CameraHandle *handle, uint16_t *destination, uint32_t position,
                                            uint16_t counter) try {
    if (!hasDevice(handle) || destination == nullptr) return report(context::getImagePosition, ERR_NULL_POINTER);
    // The view describes a snap without knowing whether the buffer still holds it, so the flag is
    // tested first.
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

// Describes the completed snap from its own settings copy, so settings changed since do not show.
// imageBytes is the size of all images together: 100 frames of 2 images with 1024 16-bit pixels
// give 200 images and 200 x 2048 = 409600 bytes.
extern "C" int32_t OrvaneSnapGetGeometry(CameraHandle *handle, OrvaneSnapGeometry *geometry) try {
    if (!hasDevice(handle) || geometry == nullptr) return report(kSnapGeometry, ERR_NULL_POINTER);
    if (!handle->runFlags.snapValid) return report(kSnapGeometry, ERR_INVALID_OPERATION);
    const SnapView snap = handle->snapView();
    *geometry = OrvaneSnapGeometry{
        .frames = snap.frameCount,
        .counters = snap.counterCount,
        .flimSteps = snap.flim ? snap.flimSteps : 0,
        .imagesPerFrame = snap.imagesPerFrame,
        .images = static_cast<uint32_t>(snap.imageCount()),
        .pixelsPerImage = snap.pixelCount,
        .bitsPerPixel = snap.pixelBits,
        .imageBytes = snap.imageCount() * snap.imageBytes(),
    };
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return outOfMemory(kSnapGeometry);
}

// Answers for the settings stored now, not for the last snap. With 10 summed frames of 1040
// cycles, frameSeconds is 10 x 1040 x 10 ns = 0.000104.
extern "C" int32_t OrvaneGetFrameLimits(CameraHandle *handle, uint32_t *maxFrames, double *frameSeconds) try {
    if (!hasDevice(handle) || maxFrames == nullptr || frameSeconds == nullptr) {
        return report(kFrameLimits, ERR_NULL_POINTER);
    }
    const DeviceRecord &record = *handle->deviceRecord;
    const SettingsRecord &settings = *record.settings;
    // The pixel width comes from the camera's status word; 16-bit data caps the limit at 65536
    // frames and doubles the bytes counted per pixel.
    const bool wide = (readStatusWord(record.link()) & status_bit::DATA_16BIT) != 0;
    *maxFrames = SnapFrameLimit(settings, handle->runFlags, wide);
    *frameSeconds = FrameSeconds(settings);
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return outOfMemory(kFrameLimits);
}
