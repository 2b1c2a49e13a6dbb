/*
 * Sends a background image to the camera for it to subtract. The image is copied into the record's
 * live image buffer, rearranged into two-pixel slots in the staging buffer, and written to a pipe
 * between a start and a done trigger while the upload mode bits are on. Both buffers are
 * overwritten on the way, so this must not run while live mode uses them. Success means that the
 * wire updates and the whole transfer went through and the board is still open.
 */
#include "settings/background_subtraction.h"

#include <algorithm>
#include <cstring>

#include "api/status.h"
#include "device/endpoints.h"
#include "device/platform_sleep.h"
#include "device/sensor_geometry.h"

namespace orvane {
namespace {

constexpr uint32_t kPixelBytes = 2;
constexpr uint32_t kSlotBytes = 4;
constexpr int kUploadBlockBytes = 1024;
constexpr uint32_t kUploadModeBits = control::BACKGROUND_UPLOAD | control::RUN;
constexpr uint32_t kUploadWaitMs = 100;
constexpr uint32_t kUploadDoneWaitMs = 10;

// The target is byte 4 x slot + 2 x half, so slot 3 with half 1 fills bytes 14 and 15. The caller
// must keep both indexes inside their spans.
void copyPixel(std::span<const uint8_t> image, uint32_t pixel, std::span<uint8_t> upload, uint32_t slot,
               uint32_t half) {
    std::memcpy(&upload[kSlotBytes * slot + kPixelBytes * half], &image[kPixelBytes * pixel], kPixelBytes);
}

}  // namespace

void buildBackgroundUpload(std::span<const uint8_t> image, uint32_t pixelCount,
                           std::span<uint8_t, kBackgroundUploadBytes> upload) {
    // Unwritten bytes would otherwise carry whatever the staging buffer held
    // (a live frame) to the camera.
    std::fill(upload.begin(), upload.end(), uint8_t{0});
    const uint32_t p = pixelCount;
    if (p < kHalfArrayPixels) {
        for (uint32_t m = 0; m < p; ++m) copyPixel(image, m, upload, m, 0);
        return;
    }
    for (uint32_t m = 0; m < p / 2; ++m) copyPixel(image, m, upload, m, 0);
    // Row b of the bottom half goes to the row of slots that ends kRowPixels x b before slot p /
    // 2, so the first bottom row pairs with the last top row. Columns keep their order. With 2048
    // pixels in rows of 32, pixel 1024 would land in slot 992 and pixel 2047 in slot 31.
    for (uint32_t b = 0; b < p / (2 * kRowPixels); ++b) {
        for (uint32_t j = 0; j < kRowPixels; ++j)
            copyPixel(image, p / 2 + kRowPixels * b + j, upload, p / 2 - kRowPixels * (b + 1) + j, 1);
    }
}

bool UploadBackground(DeviceRecord &record) {
    const FrontPanelLink link = record.link();
    link.setWireIn(WI_CONTROL, kUploadModeBits, kUploadModeBits);
    // setWireIn only stages the bits and updateWireIns sends them, so each change of mode needs
    // both calls.
    bool delivered = link.updateWireIns();
    sleepMilliseconds(kUploadWaitMs);
    link.activateTriggerIn(TI_CONTROL, trigger::BACKGROUND_START);
    sleepMilliseconds(kUploadWaitMs);

    const std::span<uint8_t, kBackgroundUploadBytes> upload(record.liveStaging.data(), kBackgroundUploadBytes);
    const uint32_t pixels = record.settings->pixelCount;
    buildBackgroundUpload({record.liveImage.data(), kPixelBytes * pixels}, pixels, upload);
    // A short write and a negative error code both differ from the full size and count as failure.
    // The transfer stands left of the && so that it runs even after a failed wire update.
    delivered = link.writeToPipeIn(PI_BACKGROUND, kUploadBlockBytes, upload) == static_cast<long>(upload.size()) &&
                delivered;

    // The rest of the sequence runs whatever the transfer gave: the camera
    // must leave its upload mode in any case.
    sleepMilliseconds(kUploadWaitMs);
    link.activateTriggerIn(TI_CONTROL, trigger::BACKGROUND_DONE);
    sleepMilliseconds(kUploadDoneWaitMs);
    link.setWireIn(WI_CONTROL, 0, kUploadModeBits);
    delivered = link.updateWireIns() && delivered;
    sleepMilliseconds(kUploadWaitMs);
    return delivered && link.isOpen();
}

int32_t setBackgroundImage(DeviceRecord &record, const RunFlags &flags, const uint8_t *image) {
    if (image == nullptr) return report(context::setBackgroundImg, ERR_NULL_POINTER);
    if (flags.liveMode) return report(context::setBackgroundImg, ERR_INVALID_OPERATION);
    // Happens before the upload, so the live image buffer keeps the new background even when the
    // upload fails. The caller's image must hold 2 bytes for each of the stored pixelCount pixels.
    std::memcpy(record.liveImage.data(), image, kPixelBytes * record.settings->pixelCount);
    if (UploadBackground(record)) return STATUS_OK;
    // A background the camera did not take whole would be subtracted as
    // whatever it kept: the caller must learn that the upload failed.
    if (!record.link().isOpen()) {
        record.status = ERR_USB_NOT_RECOGNIZED;
        return report(context::setBackgroundImg, ERR_USB_NOT_RECOGNIZED);
    }
    return ERR_PIPE_READ;
}

}  // namespace orvane
