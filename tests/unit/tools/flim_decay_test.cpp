/*
 * Feeds flimDecay the raw bytes of a small synthetic scan and compares its average per position,
 * and the mean over positions, with values that can be worked out by hand. scanOf describes the
 * layout and the test's loops write the bytes, so the two must agree: frame outermost, then step,
 * then pixel.
 */
#include "orvane/camera/flim_decay.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::tool {
namespace {

OrvaneSnapGeometry scanOf(uint32_t frames, uint32_t steps, uint32_t pixels, uint32_t bits) {
    OrvaneSnapGeometry g{};
    g.frames = frames;
    g.flimSteps = steps;
    g.imagesPerFrame = steps;
    g.images = frames * steps;
    g.pixelsPerImage = pixels;
    g.bitsPerPixel = bits;
    // Widened first so that the product is taken in 64 bits, and divided last: 6 images x 2 pixels
    // x 16 bits / 8 = 24 bytes.
    g.imageBytes = uint64_t{g.images} * pixels * bits / 8;
    return g;
}

// Two frames of three positions of two pixels: count = 100 x frame + 10 x
// step + pixel, so every mean tells which images it took.
TEST(FlimDecay, AveragesEachPositionOverTheFramesAtBothWidths) {
    for (const uint32_t bits : {8u, 16u}) {
        const OrvaneSnapGeometry g = scanOf(2, 3, 2, bits);
        std::vector<uint8_t> images;
        for (uint32_t frame = 0; frame < 2; ++frame) {
            for (uint32_t step = 0; step < 3; ++step) {
                for (uint32_t pixel = 0; pixel < 2; ++pixel) {
                    // 16-bit counts above 255 check the high byte's place.
                    const uint32_t count = (bits == 16 ? 1000 : 100) * frame + 10 * step + pixel;
                    images.push_back(static_cast<uint8_t>(count & 0xFF));
                    // Low byte first: 1021 is stored as 0xFD, 0x03.
                    if (bits == 16) images.push_back(static_cast<uint8_t>(count >> 8));
                }
            }
        }
        const FlimDecay decay = flimDecay(images, g);
        // Frames 0 and 1 average to half the frame factor, so step 2, pixel 1 expects 500 + 20 + 1
        // = 521 at 16 bits and 71 at 8.
        const double frameMean = (bits == 16 ? 1000 : 100) / 2.0;
        ASSERT_EQ(decay.steps.size(), 3u);
        for (uint32_t step = 0; step < 3; ++step) {
            for (uint32_t pixel = 0; pixel < 2; ++pixel) {
                EXPECT_DOUBLE_EQ(decay.steps[step][pixel], frameMean + 10 * step + pixel) << bits << " bits";
            }
        }
        ASSERT_EQ(decay.mean.size(), 2u);
        EXPECT_DOUBLE_EQ(decay.mean[0], frameMean + 10);
        EXPECT_DOUBLE_EQ(decay.mean[1], frameMean + 11);
    }
}

}  // namespace
}  // namespace orvane::tool
