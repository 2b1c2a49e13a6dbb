/*
 * Checks how a snap view derives its geometry from the settings and pixel width, and how it bounds
 * image access by the buffer it is given. The counts need no data, so the first test passes an
 * empty buffer; the second builds one by hand.
 */
#include "acquisition/snap_view.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

// Half array with FLIM on: 7 steps give 7 images per frame, 5 x 7 = 35 in all, each 1024 x 2 =
// 2048 bytes.
TEST(SnapView, ImagesPerFrameFollowTheSnapsGeometry) {
    struct Case {
        const char *name;
        uint32_t pixels, counters, flimState, flimSteps, expected;
    } cases[] = {
        {"full array, three counters", 2048, 3, 0, 7, 3},
        {"half array, FLIM steps replace counters", 1024, 1, 1, 7, 7},
        {"sub-array: one image whatever the counters and FLIM say", 256, 3, 1, 7, 1},
    };
    for (const Case &c : cases) {
        SettingsRecord s;
        s.pixelCount = c.pixels;
        s.counterCount = c.counters;
        s.flimState = c.flimState;
        s.flimSteps = c.flimSteps;
        s.frameCount = 5;
        const SnapView view = makeSnapView({}, s, 16);
        EXPECT_EQ(view.imagesPerFrame, c.expected) << c.name;
        EXPECT_EQ(view.imageCount(), 5u * c.expected) << c.name;
        EXPECT_EQ(view.imageBytes(), c.pixels * 2u) << c.name;
    }
}

TEST(SnapView, ImagesStartPastTheWidthByteAndStopAtTheBuffersEnd) {
    // After the width byte 202 bytes remain: three images need 192, a fourth 256.
    std::vector<uint8_t> buffer(1 + 3 * 64 + 10);  // width byte, three 64-pixel 8-bit images, a partial one
    buffer[0] = 8;
    buffer[1 + 64] = 0xAB;  // first pixel of image 1
    SettingsRecord s;
    s.pixelCount = 64;
    const SnapView view = makeSnapView(buffer, s, 8);
    EXPECT_EQ(view.pixelBits, 8u);
    EXPECT_EQ(view.bytesPerPixel, 1u);
    EXPECT_EQ(view.data.data(), buffer.data() + 1);
    // Image numbers count from zero, so image 1 starts at offset 65.
    EXPECT_EQ(view.images(1, 1).front(), 0xAB);
    EXPECT_TRUE(view.holds(3));
    EXPECT_FALSE(view.holds(4));
    // No frame buffer: nothing is held, not even an empty snap.
    EXPECT_FALSE(makeSnapView({}, s, 8).holds(0));
}

}  // namespace
}  // namespace orvane
