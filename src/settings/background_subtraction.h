// The background image the camera subtracts from every frame while
// background subtraction is on. The upload puts the image back into the
// camera's wire order: 1024 slots of two 16-bit pixels.
#pragma once

#include <cstdint>
#include <span>

#include "device/device_record.h"
#include "settings/run_flags.h"

namespace orvane {

inline constexpr size_t kBackgroundUploadBytes = 4096;

// Builds the upload image of `pixelCount` 16-bit pixels (bytes as they lie
// in memory, images in row order) in `upload`: the top half of a full or
// half array paired with the bottom half mirrored row by row; a sub-array in
// the first halves of its slots. Bytes the image does not fill are 0.
void buildBackgroundUpload(std::span<const uint8_t> image, uint32_t pixelCount,
                           std::span<uint8_t, kBackgroundUploadBytes> upload);

// Copies pixelCount x 2 bytes of `image` into the live image buffer and
// uploads them (at least 410 ms). Refused in live mode. ERR_PIPE_READ
// (silent) when the camera did not take the upload whole,
// ERR_USB_NOT_RECOGNIZED when the board is gone.
int32_t setBackgroundImage(DeviceRecord &record, const RunFlags &flags, const uint8_t *image);

// Builds the upload image from the live image buffer and sends it. Whether
// every wire update and the whole transfer went through.
bool UploadBackground(DeviceRecord &record);

}  // namespace orvane
