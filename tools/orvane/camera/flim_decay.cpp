/*
 * Averages the raw counts of a FLIM snap over its frames, separately for each gate position and
 * pixel, then averages those results over the positions.
 */
#include "orvane/camera/flim_decay.h"

namespace orvane::tool {

namespace {

// The index counts pixels, not bytes. At 16 bits the low byte comes first, so bytes 0x34, 0x12
// give 0x1234.
double countAt(std::span<const uint8_t> images, uint32_t bitsPerPixel, std::size_t index) {
    if (bitsPerPixel == 16) return images[2 * index] | (images[2 * index + 1] << 8);
    return images[index];
}

}  // namespace

FlimDecay flimDecay(std::span<const uint8_t> images, const OrvaneSnapGeometry &g) {
    FlimDecay decay;
    decay.steps.assign(g.imagesPerFrame, std::vector<double>(g.pixelsPerImage, 0.0));
    decay.mean.assign(g.pixelsPerImage, 0.0);
    for (std::size_t frame = 0; frame < g.frames; ++frame) {
        for (std::size_t step = 0; step < g.imagesPerFrame; ++step) {
            const std::size_t first = (frame * g.imagesPerFrame + step) * g.pixelsPerImage;
            for (std::size_t p = 0; p < g.pixelsPerImage; ++p) {
                decay.steps[step][p] += countAt(images, g.bitsPerPixel, first + p);
            }
        }
    }
    for (std::vector<double> &step : decay.steps) {
        for (std::size_t p = 0; p < step.size(); ++p) {
            step[p] /= g.frames;
            // Every position has the same number of frames, so the mean of the position means
            // equals the mean over all images.
            decay.mean[p] += step[p] / g.imagesPerFrame;
        }
    }
    return decay;
}

}  // namespace orvane::tool
