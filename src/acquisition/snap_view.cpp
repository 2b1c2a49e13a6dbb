/*
 * Works out from a snap's settings how its images lie in the frame buffer and wraps that buffer,
 * without copying it, in the SnapView its readers use.
 */
#include "acquisition/snap_view.h"

#include "acquisition/pixel_reorder.h"

namespace orvane {

uint32_t snapImagesPerFrame(const SettingsRecord &settings) {
    if (settings.pixelCount < kHalfArrayPixels) return 1;
    return settings.flimState != 0 ? settings.flimSteps : settings.counterCount;
}

SnapView makeSnapView(std::span<const uint8_t> frameBuffer, const SettingsRecord &snapSettings,
                      uint32_t snapPixelBits) {
    SnapView view;
    // A buffer that ends at the width byte has no image; data then stays empty and holds() answers
    // false.
    if (frameBuffer.size() > kSnapImagesStart) view.data = frameBuffer.subspan(kSnapImagesStart);
    view.pixelBits = snapPixelBits == 16 ? 16 : 8;
    view.bytesPerPixel = view.pixelBits / 8;
    view.pixelCount = snapSettings.pixelCount;
    view.frameCount = snapSettings.frameCount;
    view.counterCount = snapSettings.counterCount;
    view.flim = snapSettings.flimState != 0;
    view.flimSteps = snapSettings.flimSteps;
    view.imagesPerFrame = snapImagesPerFrame(snapSettings);
    return view;
}

}  // namespace orvane
