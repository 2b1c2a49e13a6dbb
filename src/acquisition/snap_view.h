// The snap in the frame buffer as every reader sees it: statistics, savers,
// image getters and correlation take the snap only through this view.
//
// After a snap the frame buffer holds the pixel width (8 or 16) in byte 0 and
// the images after it, one frame after the other. A frame is `imagesPerFrame`
// images of `pixelCount` pixels, each pixel 1 or 2 bytes, little-endian:
// the counters' images in counter order, the FLIM steps' images in step
// order, or the one image of a sub-array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "settings/settings_record.h"

namespace orvane {

inline constexpr size_t kSnapWidthByte = 0;    // offset of the width byte
inline constexpr size_t kSnapImagesStart = 1;  // offset of the first image

struct SnapView {
    std::span<const uint8_t> data;  // the frame buffer past its width byte, to the buffer's end
    uint32_t pixelBits = 8;         // 8 or 16
    uint32_t bytesPerPixel = 1;
    uint32_t pixelCount = 0;        // pixels of one image
    uint32_t frameCount = 0;
    uint32_t counterCount = 0;      // counters recorded; one counter's images lie counterCount images apart
    uint32_t imagesPerFrame = 0;    // 1 for a sub-array, flimSteps with FLIM, else counterCount
    bool flim = false;              // the snap scanned FLIM gate positions
    uint32_t flimSteps = 0;         // FLIM gate positions as the snap's settings hold them

    size_t imageBytes() const { return size_t{pixelCount} * bytesPerPixel; }
    // Images the snap recorded.
    uint64_t imageCount() const { return uint64_t{imagesPerFrame} * frameCount; }
    // True when the frame buffer holds `count` whole images.
    bool holds(uint64_t count) const { return !data.empty() && count * imageBytes() <= data.size(); }
    // `count` images from image `index` (0-based, acquisition order); the
    // caller has checked holds(index + count).
    std::span<const uint8_t> images(uint64_t index, uint64_t count) const {
        return data.subspan(static_cast<size_t>(index * imageBytes()), static_cast<size_t>(count * imageBytes()));
    }
};

// Images in one frame of a snap taken with `settings`: 1 for a sub-array,
// the FLIM gate positions with FLIM on, else the counters.
uint32_t snapImagesPerFrame(const SettingsRecord &settings);

// The view of the snap that `snapSettings` and `snapPixelBits` (the width
// recorded when the snap completed; 16 means 16-bit, anything else 8-bit)
// describe in `frameBuffer` (the whole buffer, width byte first; empty when
// there is none).
SnapView makeSnapView(std::span<const uint8_t> frameBuffer, const SettingsRecord &snapSettings,
                      uint32_t snapPixelBits);

}  // namespace orvane
